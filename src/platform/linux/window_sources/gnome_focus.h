// GNOME Shell's view of the focused window, through Orvanta's shell
// extension (resources/gnome-shell/orvanta-focus@orvanta.org), and Mutter's
// idle monitor, both on the session bus. The extension signals each change
// of the focused window or of its title; a thread running its own GLib main
// loop receives them and keeps the last answer, which readers copy under a
// mutex. Nothing polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::platform {

// The shell extension's uuid, also its folder's name.
inline constexpr const char* GNOME_EXTENSION_UUID = "orvanta-focus@orvanta.org";

class GnomeFocusWatch {
 public:
  struct Focus {
    bool present = false;  // false when no window has the focus
    std::string title;
    std::uint32_t pid = 0;  // 0 when the shell does not know it
    std::string wm_class;
    std::string app_id;
  };

  // The session bus's GNOME Shell: nullptr when the desktop is not GNOME
  // (XDG_CURRENT_DESKTOP names no GNOME and no one owns org.gnome.Shell) or
  // the bus does not answer. Asks the extension once; until it answers,
  // answering() is false.
  static std::unique_ptr<GnomeFocusWatch> connect();

  virtual ~GnomeFocusWatch() = default;
  // The extension has answered (its Get() or a Changed signal).
  virtual bool answering() const = 0;
  // The focused window as last reported.
  virtual Focus focus() const = 0;
  // The shell's version ("43.9"), empty when it does not say.
  virtual std::string shell_version() const = 0;
  // Asks the shell to enable the extension (it loads a newly installed one
  // only at the next login on Wayland). Failures are ignored.
  virtual void enable_extension() = 0;
  // Mutter's idle time; nullopt when the idle monitor does not answer.
  virtual std::optional<std::chrono::milliseconds> idle_time() = 0;
};

// GNOME Shell 45 and later (a version such as "45.beta" or "48.2") load
// extensions as modules; earlier ones as scripts.
bool gnome_shell_takes_modules(const std::string& shell_version);

// Copies the extension from `source` (the shipped folder, holding
// metadata.json, extension.js and extension-esm.js) into `target` (a new
// folder): extension-esm.js becomes extension.js for GNOME Shell 45 and
// later (`shell_version`), else extension.js is kept. Each file is written
// atomically. Throws on failure.
void install_gnome_extension(const std::string& source, const std::string& target,
                             const std::string& shell_version);

// Adds the extension to the org.gnome.shell enabled-extensions setting when
// that schema is installed; false when it is not (or the write fails).
bool enable_gnome_extension_setting();

}  // namespace orvanta::platform
