#include "paths.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common.h"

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
  if (ec) throw std::runtime_error("cannot create the data folder " + path_text(data) + ": " + ec.message());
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
