// Input idle time from GetLastInputInfo, and the screen lock from the
// session's state. No input hooks: Windows keeps the last-input tick itself.
#include <cstdint>
#include <stdexcept>

#include "platform.h"
#include "platform/windows/win32_text.h"
#include "platform/windows/idle_win32.h"

// After <windows.h> (through win32_text.h), whose types it uses.
#include <wtsapi32.h>

namespace orvanta::platform {

namespace win32 {

std::chrono::milliseconds ticks_since(std::uint32_t now, std::uint32_t last_input) {
  // Both are 32-bit millisecond ticks that wrap every 49.7 days; unsigned
  // subtraction gives the distance across a wrap as well.
  return std::chrono::milliseconds(static_cast<std::uint32_t>(now - last_input));
}

}  // namespace win32

namespace {

// WTSSessionInfoEx and its answer, as documented for wtsapi32 (Windows 7 and
// later); the mingw-w64 headers do not declare them.
constexpr auto SESSION_INFO_EX = static_cast<WTS_INFO_CLASS>(25);
struct SessionInfoLevel1 {
  ULONG SessionId;
  WTS_CONNECTSTATE_CLASS SessionState;
  LONG SessionFlags;
  WCHAR WinStationName[33];
  WCHAR UserName[21];
  WCHAR DomainName[18];
  LARGE_INTEGER LogonTime, ConnectTime, DisconnectTime, LastInputTime, CurrentTime;
  DWORD IncomingBytes, OutgoingBytes, IncomingFrames, OutgoingFrames, IncomingCompressedBytes,
      OutgoingCompressedBytes;
};
struct SessionInfoEx {
  DWORD Level;
  union {
    SessionInfoLevel1 WTSInfoExLevel1;
  } Data;
};

// WTS_SESSIONSTATE_LOCK as reported by Windows 8 and later (Windows 7
// reports the two values the other way round; it is no longer supported).
constexpr LONG SESSION_LOCKED = 0;

class Win32IdleSource final : public IdleSource {
 public:
  bool available() const override { return true; }

  IdleState query() override {
    IdleState state;
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) {
      throw std::runtime_error("GetLastInputInfo failed: " + win32::error_text(GetLastError()));
    }
    state.idle = win32::ticks_since(static_cast<std::uint32_t>(GetTickCount()), info.dwTime);
    state.locked = session_locked();
    return state;
  }

 private:
  static bool session_locked() {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, SESSION_INFO_EX, &buffer,
                                     &bytes)) {
      return false;  // not told: counted as unlocked
    }
    bool locked = false;
    if (bytes >= sizeof(SessionInfoEx)) {
      const auto* info = reinterpret_cast<const SessionInfoEx*>(buffer);
      locked = info->Level == 1 && info->Data.WTSInfoExLevel1.SessionFlags == SESSION_LOCKED;
    }
    WTSFreeMemory(buffer);
    return locked;
  }
};

}  // namespace

std::unique_ptr<IdleSource> make_idle_source() { return std::make_unique<Win32IdleSource>(); }

}  // namespace orvanta::platform
