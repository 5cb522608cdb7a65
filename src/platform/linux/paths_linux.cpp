// Where the running executable is, on Linux.
#include <stdexcept>
#include <string>

#include "paths.h"
#include "platform.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace paths {

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  return p;
}

}  // namespace paths

}  // namespace orvanta

namespace orvanta::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace orvanta::platform
