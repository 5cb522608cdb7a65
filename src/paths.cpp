#include "paths.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common.h"
#include "platform.h"

namespace orvanta::paths {

namespace {

namespace fs = std::filesystem;

std::mutex overrides_mutex;
std::optional<fs::path> base_dir_override;
std::optional<fs::path> resource_dir_override;
std::optional<fs::path> other_data_dir_found;

const fs::path& executable_dir() {
  static const fs::path dir = executable_path().parent_path();
  return dir;
}

const fs::path& chosen_data_dir() {
  static const fs::path dir = choose_data_dir(executable_dir(), user_data_dir());
  return dir;
}

const fs::path& chosen_resource_dir() {
  static const fs::path dir = choose_resource_dir(resource_dir_candidates(executable_dir()));
  return dir;
}

constexpr std::string_view DATABASE = "orvanta.db";

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::error_code& ec) {
  throw std::runtime_error(what + " " + path.string() + ": " + ec.message());
}

bool present(const fs::path& p) {
  std::error_code ec;
  const bool found = fs::exists(fs::symlink_status(p, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) fail("cannot inspect", p, ec);
  return found;
}

bool same_contents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  return read_file(a) == read_file(b);
}

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) fail("cannot remove", p, ec);
}

// A name beside `p` that is not taken: "<name>.replaced", then ".replaced-2"...
fs::path free_name_beside(const fs::path& p) {
  fs::path candidate = p;
  candidate += ".replaced";
  for (int n = 2; present(candidate); ++n) {
    candidate = p;
    candidate += ".replaced-" + std::to_string(n);
  }
  return candidate;
}

// One file, atomically: after any interruption `src` or `dst` holds the
// whole file (or both do, with the same contents).
void move_file(const fs::path& src, const fs::path& dst) {
  // A temporary left by a copy that was killed is incomplete and goes.
  const fs::path temp = dst.parent_path() / ("." + dst.filename().string() + ".moving");
  remove_file(temp);
  if (present(dst)) {
    if (same_contents(src, dst)) {
      // The copy reached its place before an earlier move was stopped.
      remove_file(src);
      return;
    }
    std::error_code ec;
    const fs::path aside = free_name_beside(dst);
    fs::rename(dst, aside, ec);
    if (ec) fail("cannot set aside", dst, ec);
  }
  std::error_code ec;
  fs::rename(src, dst, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) fail("cannot move", src, ec);
  // Another file system: a flushed copy under a temporary name is renamed
  // into place, and only then is the original removed.
  try {
    // Copied in pieces: a long history's database need not fit in memory.
    platform::write_file_durably(temp, dst, [&](const platform::ContentSink& sink) {
      std::FILE* in = platform::open_file(src, "rb");
      if (!in) throw std::runtime_error("cannot open " + path_text(src) + " for reading");
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, &std::fclose);
      std::string piece(1 << 16, '\0');
      while (const std::size_t got = std::fread(piece.data(), 1, piece.size(), in)) {
        sink(std::string_view(piece.data(), got));
      }
      if (std::ferror(in)) throw std::runtime_error("cannot read " + path_text(src));
    });
    platform::replace_file(temp, dst);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  remove_file(src);
}

}  // namespace

fs::path get_base_dir() {
  {
    std::lock_guard lock(overrides_mutex);
    if (base_dir_override) return *base_dir_override;
  }
  return chosen_data_dir();
}

fs::path get_resource_dir() {
  {
    std::lock_guard lock(overrides_mutex);
    if (resource_dir_override) return *resource_dir_override;
  }
  return chosen_resource_dir();
}

fs::path get_resource_path(std::string_view relative) {
  return get_resource_dir() / fs::path(std::u8string(relative.begin(), relative.end()));
}

void use_base_dir(const fs::path& dir) {
  std::lock_guard lock(overrides_mutex);
  base_dir_override = dir.empty() ? std::nullopt : std::optional(fs::absolute(dir));
}

void use_resource_dir(const fs::path& dir) {
  std::lock_guard lock(overrides_mutex);
  resource_dir_override = dir.empty() ? std::nullopt : std::optional(fs::absolute(dir));
}

fs::path LOG_PATH() { return get_base_dir() / "orvanta.log"; }

fs::path choose_data_dir(const fs::path& exe_dir, const std::optional<fs::path>& user_dir) {
  std::error_code ec;
  if (!user_dir || fs::exists(exe_dir / PORTABLE_MARKER, ec)) return exe_dir;
  return *user_dir;
}

fs::path choose_resource_dir(const std::vector<fs::path>& candidates) {
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) return c;
  }
  return candidates.empty() ? fs::path() : candidates.front();
}

const std::vector<std::string>& data_file_names() {
  static const std::vector<std::string> names = {
      "orvanta.log",        "settings.json",    "categories.json", "tracker-checkpoint.json",
      "orvanta.db-journal", "orvanta.db-wal",   "orvanta.db-shm",  std::string(DATABASE)};
  return names;
}

DataMove move_earlier_data(const fs::path& from, const fs::path& to) {
  DataMove result{from, to, {}, false};
  std::error_code ec;
  if (fs::equivalent(from, to, ec)) return result;
  const fs::path old_db = from / DATABASE;
  const fs::path new_db = to / DATABASE;
  if (present(new_db)) {
    // The destination is a data folder already: only the end of a move that
    // was stopped after the database's copy landed is completed here.
    if (!present(old_db)) return result;
    if (!same_contents(old_db, new_db)) {
      result.two_databases = true;
      return result;
    }
  }
  bool any = false;
  for (const std::string& name : data_file_names()) any = any || present(from / name);
  if (!any) return result;
  fs::create_directories(to, ec);
  if (ec) fail("cannot create the data folder", to, ec);
  for (const std::string& name : data_file_names()) {
    if (!present(from / name)) continue;
    move_file(from / name, to / name);
    result.moved.push_back(name);
  }
  return result;
}

DataMove prepare_data_dir() {
  {
    std::lock_guard lock(overrides_mutex);
    if (base_dir_override) return DataMove{*base_dir_override, *base_dir_override, {}, false};
  }
  const fs::path& data = chosen_data_dir();
  const fs::path& exe = executable_dir();
  if (data == exe) return DataMove{exe, data, {}, false};
  std::error_code ec;
  if (fs::create_directories(data, ec)) {
    // A per-user folder: only its owner reads the recorded history.
    fs::permissions(data, fs::perms::owner_all, ec);
  }
  if (ec) fail("cannot create the data folder", data, ec);
  DataMove move = move_earlier_data(exe, data);
  if (move.two_databases) {
    std::lock_guard lock(overrides_mutex);
    other_data_dir_found = exe;
  }
  return move;
}

std::optional<fs::path> other_data_dir() {
  std::lock_guard lock(overrides_mutex);
  return other_data_dir_found;
}

}  // namespace orvanta::paths
