// Start with login on Linux desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/orvanta.desktop, whose Exec line starts the
// running executable by its full path.
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common.h"
#include "paths.h"
#include "platform.h"

namespace orvanta::platform {

namespace {

namespace fs = std::filesystem;

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are invalid and must be ignored.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir) / ".config";
  throw std::runtime_error("cannot find the user's configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
}

fs::path entry_path() { return config_home() / "autostart" / "orvanta.desktop"; }

// One Exec argument: in double quotes with ", `, $ and \ escaped, "%"
// doubled (field codes), and then the string escapes every desktop-file
// value goes through (so a backslash ends up as four).
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

class XdgAutostart final : public Autostart {
 public:
  void set_enabled(bool enabled) override {
    const fs::path path = entry_path();
    if (!enabled) {
      std::error_code ec;
      fs::remove(path, ec);  // false without an error when there is none
      if (ec) throw std::runtime_error("cannot remove the autostart entry " + path.string() + ": " + ec.message());
      return;
    }
    const std::string exe = paths::executable_path().string();
    // Desktop files are UTF-8 text; another encoding could not be started.
    if (!g_utf8_validate(exe.data(), static_cast<gssize>(exe.size()), nullptr))
      throw std::runtime_error("the executable's path is not UTF-8 and cannot go into an autostart entry: " + exe);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      throw std::runtime_error("cannot create the autostart folder " + path.parent_path().string() + ": " +
                               ec.message());
    write_file_atomic(path,
                      "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Orvanta\n"
                      "Exec=" + exec_argument(exe) + "\n"
                      "Terminal=false\n"
                      "X-GNOME-Autostart-enabled=true\n");
  }
};

}  // namespace

std::unique_ptr<Autostart> make_autostart() { return std::make_unique<XdgAutostart>(); }

}  // namespace orvanta::platform
