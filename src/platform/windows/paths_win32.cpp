// The running executable's path on Windows, read as UTF-16 so folders with
// non-ASCII names (Persian ones included) work.
#include <vector>

#include "paths.h"
#include "platform/windows/compat.h"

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

}  // namespace orvanta::paths
