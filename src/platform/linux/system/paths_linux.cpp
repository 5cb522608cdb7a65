// Where the running executable, the user's data folder and the installed
// resources are, on Linux.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "paths.h"
#include "platform.h"

#ifndef ORVANTA_DATADIR_FROM_BINDIR
#define ORVANTA_DATADIR_FROM_BINDIR "../share/orvanta"
#endif

namespace orvanta {

namespace fs = std::filesystem;

namespace paths {

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  // The kernel marks an executable replaced since it started (an update, a
  // rebuild) with " (deleted)"; the file at that path is the program now.
  std::string text = p.string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

// $XDG_DATA_HOME/orvanta, or ~/.local/share/orvanta when that is unset or
// not an absolute path (the XDG base directory rules ignore relative ones).
std::optional<fs::path> user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg) / "orvanta";
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / "orvanta";
  return std::nullopt;
}

// "resources" beside the executable (build folder, portable copy), then the
// installed layout: <prefix>/share/orvanta for <prefix>/bin/orvanta.
std::vector<fs::path> resource_dir_candidates(const fs::path& exe_dir) {
  return {exe_dir / "resources", (exe_dir / ORVANTA_DATADIR_FROM_BINDIR).lexically_normal()};
}

}  // namespace paths

}  // namespace orvanta

namespace orvanta::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace orvanta::platform
