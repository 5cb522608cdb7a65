// The one-time move of earlier data: files an earlier run left beside the
// executable go into the per-user data folder, one mover at a time, each file
// whole in one of the two places whatever stops the move.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::paths {

// The files the program writes in its data directory (with the database's
// journal, write-ahead log and its index, which belong to it); the database
// comes last, so a move that stops half-way never leaves the destination looking
// like a data folder of its own.
const std::vector<std::string>& data_file_names();

// The lock file in the destination that one mover at a time holds.
inline constexpr std::string_view MOVE_LOCK = ".orvanta-move.lock";

struct DataMove {
  std::filesystem::path from;
  std::filesystem::path to;
  std::vector<std::string> moved;  // names of the files moved, in order
  // Both folders hold a database with different contents; nothing was touched.
  bool two_databases = false;
};

// Moves the data files found in `from` into `to` (created when missing), one
// file at a time, each atomically: a rename, or across file systems a
// flushed copy under a temporary name of this process's own, checked against
// the original (the database by SQLite's integrity check and the row count of
// every table, other files byte for byte), renamed into place, and only then
// is the original removed. Movers in other processes (or threads) wait for
// the one holding MOVE_LOCK and then find its work done. A move stopped at
// any point (even killed) loses nothing and the next call completes it: a
// file found in both places with the same contents is the end of an
// interrupted step, a temporary left by a killed copy is removed. When `to`
// already holds a different database, nothing is touched and two_databases
// is set. A file other than the database that `to` already holds with other
// contents is kept there as "<name>.replaced". Throws std::runtime_error on
// failure, the originals then still in place.
DataMove move_earlier_data(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvanta::paths
