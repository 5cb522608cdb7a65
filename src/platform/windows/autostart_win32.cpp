// Start with Windows: the value "Orvanta" under the current user's Run key,
// holding the running executable's full path in double quotes.
#include <stdexcept>

#include "paths.h"
#include "platform.h"
#include "platform/windows/win32_text.h"

namespace orvanta::platform {

namespace {

constexpr const wchar_t* STARTUP_REGISTRY_PATH = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* STARTUP_KEY_NAME = L"Orvanta";

class RunKeyAutostart final : public Autostart {
 public:
  void set_enabled(bool enabled) override {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, STARTUP_REGISTRY_PATH, 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("RegOpenKeyExW: " + win32::error_text(rc));
    if (enabled) {
      std::wstring data = L"\"" + paths::executable_path().wstring() + L"\"";
      rc = RegSetValueExW(key, STARTUP_KEY_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
      rc = RegDeleteValueW(key, STARTUP_KEY_NAME);
      if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
      throw std::runtime_error(std::string(enabled ? "RegSetValueExW: " : "RegDeleteValueW: ") +
                               win32::error_text(rc));
  }
};

}  // namespace

std::unique_ptr<Autostart> make_autostart() { return std::make_unique<RunKeyAutostart>(); }

}  // namespace orvanta::platform
