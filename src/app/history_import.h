// Bringing earlier history in: ActivityWatch's export (its JSON: window
// events counted only where the same host's AFK bucket says not-afk) and
// Orvanta's own CSV export. The file is streamed, never held whole; every
// record goes through foreign_segments.h; time already recorded is left
// out, never doubled, so importing a file twice changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.h"

namespace orvanta::app {

// A file that cannot be imported: what() is a Persian sentence naming the
// place in the file. Nothing of it is stored then.
struct ImportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ImportOptions {
  // Keep the categories an Orvanta CSV names instead of today's rules.
  bool keep_categories = false;
};

// What a file holds for the record (after away time and recorded time are
// left out), or what an import stored.
struct ImportSummary {
  std::string format;  // "activitywatch" or "orvanta_csv"
  std::int64_t segments = 0;
  std::int64_t seconds = 0;
  std::string first_day;  // YYYY-MM-DD, empty when there is nothing
  std::string last_day;
  std::int64_t days = 0;
  std::int64_t overlap_seconds = 0;  // already recorded: left out
  std::int64_t away_seconds = 0;     // window time the AFK buckets call away
  // Programs that no rule names (the first 50), and how many there are.
  std::vector<std::string> unruled;
  std::int64_t unruled_count = 0;
};
json to_json(const ImportSummary& s);

// Reads the whole file and says what an import would store; writes nothing.
// Throws ImportError.
ImportSummary preview_import(const std::filesystem::path& file, const ImportOptions& options);
// Imports it in short transactions beside the tracker; on a bad record
// nothing of the file stays. Throws ImportError.
ImportSummary import_history(const std::filesystem::path& file, const ImportOptions& options);

}  // namespace orvanta::app
