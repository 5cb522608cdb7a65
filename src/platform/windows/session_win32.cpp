// Suspend time, the session kind and the tracker's folder lock on Windows.
#include <stdexcept>

#include "platform.h"
#include "platform/windows/win32_text.h"

namespace orvanta::platform {

namespace {

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE file) : file_(file) {}
  ~Win32FileLock() override { CloseHandle(file_); }  // closing drops the lock

 private:
  HANDLE file_;
};

}  // namespace

std::chrono::milliseconds suspended_time() {
  // The tick count runs through sleep and hibernation; the unbiased
  // interrupt time (100 ns units) leaves them out.
  ULONGLONG unbiased = 0;
  if (!QueryUnbiasedInterruptTime(&unbiased)) return {};
  const auto with_sleep = std::chrono::milliseconds(static_cast<long long>(GetTickCount64()));
  const auto without_sleep = std::chrono::milliseconds(static_cast<long long>(unbiased / 10000));
  return with_sleep - without_sleep;
}

bool is_wayland_session() { return false; }

namespace {

std::unique_ptr<FileLock> lock(const std::filesystem::path& path, DWORD how) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string() + ": " + win32::error_text(GetLastError()));
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, how, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if ((how & LOCKFILE_FAIL_IMMEDIATELY) && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) {
      return nullptr;
    }
    throw std::runtime_error("cannot lock " + path.string() + ": " + win32::error_text(error));
  }
  return std::make_unique<Win32FileLock>(file);
}

}  // namespace

std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path) {
  return lock(path, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

// Without an OVERLAPPED event on a synchronous handle, LockFileEx waits.
std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path) { return lock(path, LOCKFILE_EXCLUSIVE_LOCK); }

std::string computer_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  return win32::narrow(std::wstring_view(name, size));
}

}  // namespace orvanta::platform
