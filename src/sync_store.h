// The sync's records in orvanta.db: which of this computer's segments
// changed since they were last written out (filled by triggers on the
// activities table while sharing is on, so every writer's change is caught:
// the tracker, orvanta-tracker, corrections, imports, undo), the change
// files written, and other computers' segments as their change files set
// them, taken idempotently in any order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "change_files.h"

namespace orvanta::sync::store {

// Starts catching this computer's changes, with every stored segment
// queued once (in short transactions beside the tracker's writes).
void start_outbox();
// Stops catching them and forgets what was queued.
void stop_outbox();
std::int64_t outbox_size();
// Whether changes are being caught (the triggers are in place).
bool outbox_running();

// What to write next: at most `max` segments' present states (without
// titles unless `titles`), and the last queue entry they cover.
struct Pending {
  std::int64_t upto = 0;
  std::vector<Change> changes;
};
Pending take_pending(std::size_t max, bool titles);

struct Written {
  std::string mac;
  std::int64_t size = 0;
  bool done = false;
};
// This computer's change files by number, finished or about to be written.
std::map<std::int64_t, Written> written_files();
// Before a change file is written: its number, content and the queue it covers.
void record_intent(std::int64_t seq, const std::string& mac, std::int64_t size, std::int64_t outbox_upto);
// After it is in place: the queue it covers is done.
void record_written(std::int64_t seq);
// A file that was never written after all.
void forget_intent(std::int64_t seq);

struct Applied {
  std::string mac;
  std::int64_t size = 0;
};
std::map<std::int64_t, Applied> applied_files(const std::string& device);
// Takes a peer's file: each segment set unless a later file already set it.
// One transaction; `received_at` is this computer's local time.
void apply(const ChangeFile& file, const std::string& mac, std::int64_t size, const std::string& received_at);
void remember_device(const Manifest& manifest);

struct PeerDevice {
  std::string id;
  std::string name;  // empty when no manifest was read yet
  std::int64_t segments = 0;
  std::optional<std::string> last_received;
  std::int64_t files = 0;
};
std::vector<PeerDevice> peer_devices();
// Moves with every change to other computers' segments.
std::int64_t peer_generation();

}  // namespace orvanta::sync::store
