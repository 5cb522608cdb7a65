// Foreground window sampler on Win32: the foreground window's title and the
// file name of its process's executable image.
#include <filesystem>
#include <stdexcept>

#include "platform.h"
#include "platform/windows/win32_text.h"
#include "platform/windows/sampler_win32.h"

namespace orvanta::platform {

std::string win32::process_file_name(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) {
    DWORD err = GetLastError();
    // A process that has gone away or that we may not inspect has no name
    // we can read.
    if (err == ERROR_INVALID_PARAMETER || err == ERROR_ACCESS_DENIED)
      return std::string(UNKNOWN_PROCESS);
    throw std::runtime_error("OpenProcess: " + win32::error_text(err));
  }
  // A process that has ended but is still held open by someone has no
  // program any more either.
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process, &exit_code) && exit_code != STILL_ACTIVE) {
    CloseHandle(process);
    return std::string(UNKNOWN_PROCESS);
  }
  wchar_t buf[32768];
  DWORD size = static_cast<DWORD>(std::size(buf));
  BOOL ok = QueryFullProcessImageNameW(process, 0, buf, &size);
  DWORD err = ok ? 0 : GetLastError();
  CloseHandle(process);
  if (!ok) {
    if (err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_PARAMETER || err == ERROR_GEN_FAILURE ||
        err == ERROR_PARTIAL_COPY)
      return std::string(UNKNOWN_PROCESS);
    throw std::runtime_error("QueryFullProcessImageNameW: " + win32::error_text(err));
  }
  return win32::narrow(std::filesystem::path(std::wstring(buf, size)).filename().wstring());
}

namespace {

class Win32Sampler final : public Sampler {
 public:
  WindowSample sample() override {
    HWND window = GetForegroundWindow();
    if (!window) return {};
    std::wstring title;
    int len = GetWindowTextLengthW(window);
    if (len > 0) {
      title.resize(static_cast<size_t>(len) + 1);
      int n = GetWindowTextW(window, title.data(), len + 1);
      title.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return {std::string(UNKNOWN_PROCESS), win32::narrow(title)};
    return {win32::process_file_name(pid), win32::narrow(title)};
  }
};

}  // namespace

std::unique_ptr<Sampler> make_sampler() { return std::make_unique<Win32Sampler>(); }

}  // namespace orvanta::platform
