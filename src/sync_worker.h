// Sharing in the background of a program that tracks (the desktop program
// and orvanta-tracker): a thread that writes this computer's changes into
// the sync folder and takes the other computers', with the choices of
// settings.json's "sync" member read each time, so turning it on or off, or
// another folder, takes effect by itself. It never blocks the tracker or the
// window: the database's writes are short transactions beside theirs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "device_sync.h"
#include "platform.h"

namespace orvanta::sync {

// settings.json's "sync" member, as read (anything unusable reads as off).
struct Choices {
  bool enabled = false;
  std::filesystem::path folder;
  bool share_titles = true;
};
Choices choices_of(const json& settings);

// This computer's identity, made at first use with the computer's name.
Identity this_identity();

struct Status {
  bool running = false;  // sharing is on and the folder is there
  std::vector<Problem> problems;
  bool clashed = false;
  std::optional<std::string> last_write;  // this computer's local time
  std::optional<std::string> last_read;
  std::int64_t passes = 0;  // passes finished, however each ended
};

class Worker {
 public:
  // Takes the other computers' files every `read_every`; writes this
  // computer's changes every `write_every`, and at once when asked or when
  // it is destroyed.
  explicit Worker(std::chrono::seconds read_every = std::chrono::seconds(60),
                  std::chrono::seconds write_every = std::chrono::minutes(10), const Clock& clock = system_clock());
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Writes and reads now (a change of the choices, the page's button);
  // returns at once.
  void sync_now();
  Status status() const;

 private:
  void run();
  void pass(bool write);

  std::chrono::seconds read_every_, write_every_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool stopping_ = false;
  Status status_;
  std::unique_ptr<Syncer> syncer_;
  std::string syncer_key_;  // the choices and identity the syncer was made for
  std::thread thread_;
};

// The running program's worker, for the dashboard (null when none).
std::shared_ptr<Worker> current_worker();
void set_current_worker(std::shared_ptr<Worker> worker);

}  // namespace orvanta::sync
