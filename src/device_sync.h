// One computer's side of sharing through a synced folder: writes this
// computer's changes under devices/<its id>/ and takes other computers'
// change files from theirs. Nothing else in the folder is written, and no
// other computer's file is ever changed or removed. Every file read is
// checked (change_files.h); what is refused is named, never taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common.h"
#include "device_identity.h"

namespace orvanta::sync {

// A file or folder that was not taken, for the devices page.
struct Problem {
  std::string device;  // the folder's device id, or "" for the folder itself
  std::string file;    // the name within it
  std::string message;
};

struct ReadResult {
  std::int64_t files = 0;    // change files taken
  std::int64_t changes = 0;  // segments they set
};

class Syncer {
 public:
  // `folder` is the sync folder; `share_titles` false writes segments without
  // their window titles.
  Syncer(Identity identity, std::filesystem::path folder, bool share_titles, const Clock& clock = system_clock());

  // Writes what this computer changed since the last call as change files
  // (each written once, whole) and the manifest. Returns the files written.
  // Throws std::runtime_error when the folder cannot be written.
  std::int64_t write_own();
  // Takes every peer's change files not taken yet.
  ReadResult read_peers();

  // What was refused at the last write or read.
  const std::vector<Problem>& problems() const { return problems_; }
  // Another computer writes as this one (a copied disk): nothing is written
  // or read until this computer gets an id of its own.
  bool clashed() const { return clashed_; }

 private:
  std::filesystem::path own_folder() const;
  void check_own_folder();
  void read_device(const std::string& device, const std::filesystem::path& folder, ReadResult& result);
  void note(const std::string& device, const std::string& file, std::string message);
  void close_problems();
  static constexpr std::size_t MAX_PROBLEMS = 100;

  Identity identity_;
  std::filesystem::path folder_;
  bool share_titles_;
  const Clock& clock_;
  std::vector<Problem> problems_;
  std::vector<Problem> own_problems_;
  std::size_t problems_left_out_ = 0;
  bool clashed_ = false;
  // Peers whose files contradict each other: not read again in this run.
  std::map<std::string, std::string> clashed_peers_;
  // Size and time of each file already checked, by folder and name: a file
  // that another writer replaced shows a change here and is read again.
  struct Seen {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool operator==(const Seen&) const = default;
  };
  std::map<std::filesystem::path, Seen> seen_;
  bool own_checked_once_ = false;
};

}  // namespace orvanta::sync
