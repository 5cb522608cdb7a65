// Where the running executable is, on Linux.
#include <stdexcept>
#include <string>
#include <string_view>

#include "paths.h"
#include "platform.h"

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

}  // namespace paths

}  // namespace orvanta

namespace orvanta::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace orvanta::platform
