// The running executable's path on Windows, where data and resources stay
// beside orvanta.exe, and files opened by their UTF-16 paths, so folders with
// non-ASCII names (Persian ones included) work.
#include <cstdio>
#include <string>
#include <vector>

#include "paths.h"
#include "platform.h"
#include "platform/windows/win32_text.h"

namespace orvanta::paths {

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

// The data stays beside the executable.
std::optional<std::filesystem::path> user_data_dir() { return std::nullopt; }

std::vector<std::filesystem::path> resource_dir_candidates(const std::filesystem::path& exe_dir) {
  return {exe_dir / "resources"};
}

}  // namespace orvanta::paths

namespace orvanta::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // The stdio modes are ASCII.
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

}  // namespace orvanta::platform
