#include "paths.h"

#include <mutex>
#include <optional>
#include <string>

namespace orvanta::paths {

namespace {

namespace fs = std::filesystem;

std::mutex overrides_mutex;
std::optional<fs::path> base_dir_override;
std::optional<fs::path> resource_dir_override;

const fs::path& executable_dir() {
  static const fs::path dir = executable_path().parent_path();
  return dir;
}

}  // namespace

fs::path get_base_dir() {
  {
    std::lock_guard lock(overrides_mutex);
    if (base_dir_override) return *base_dir_override;
  }
  return executable_dir();
}

fs::path get_resource_dir() {
  {
    std::lock_guard lock(overrides_mutex);
    if (resource_dir_override) return *resource_dir_override;
  }
  return executable_dir() / "resources";
}

fs::path get_resource_path(std::string_view relative) {
  return get_resource_dir() / fs::path(std::u8string(relative.begin(), relative.end()));
}

void use_base_dir(const fs::path& dir) {
  std::lock_guard lock(overrides_mutex);
  base_dir_override = fs::absolute(dir);
}

void use_resource_dir(const fs::path& dir) {
  std::lock_guard lock(overrides_mutex);
  resource_dir_override = fs::absolute(dir);
}

fs::path LOG_PATH() { return get_base_dir() / "orvanta.log"; }

}  // namespace orvanta::paths
