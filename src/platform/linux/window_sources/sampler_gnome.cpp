// The foreground window and input silence on GNOME Shell (Wayland): the
// focused window as Orvanta's shell extension reports it, named by its real
// process like on X11 (XWayland windows too: the shell knows their pid), and
// Mutter's idle time. A shell without the extension gets it installed for
// this user and enabled; it answers from the next login on.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/linux/window_sources/gnome_focus.h"
#include "platform/linux/window_sources/logind_lock.h"
#include "paths.h"
#include "platform/linux/system/process_name.h"
#include "platform/linux/window_sources/session_sources.h"

namespace orvanta::platform {

namespace fs = std::filesystem;

namespace {

class GnomeSampler final : public Sampler {
 public:
  explicit GnomeSampler(std::shared_ptr<GnomeFocusWatch> watch) : watch_(std::move(watch)) {}

  WindowSample sample() override {
    const GnomeFocusWatch::Focus focus = watch_->focus();
    if (!focus.present) return {};
    WindowSample sample;
    sample.window_title = focus.title;
    sample.process_name = window_program(focus.pid, focus.app_id, focus.wm_class);
    return sample;
  }

  // Nothing is seen until the extension answers (after the next login when
  // it was only just installed).
  WindowView view() const override {
    return watch_->answering() ? WindowView::all : WindowView::extension_pending;
  }

 private:
  std::shared_ptr<GnomeFocusWatch> watch_;
};

class GnomeIdleSource final : public IdleSource {
 public:
  explicit GnomeIdleSource(std::shared_ptr<GnomeFocusWatch> watch)
      : watch_(std::move(watch)), available_(watch_->idle_time().has_value()) {}

  bool available() const override { return available_; }

  IdleState query() override {
    IdleState state;
    state.locked = lock_.locked();
    if (!available_) return state;
    state.idle = watch_->idle_time();
    if (!state.idle) throw std::runtime_error("Mutter's idle monitor did not answer");
    return state;
  }

 private:
  std::shared_ptr<GnomeFocusWatch> watch_;
  const bool available_;
  LogindLock lock_;
};

fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? fs::path(value) : fs::path();
}

fs::path user_extension_dir() {
  fs::path data = env_path("XDG_DATA_HOME");
  if (data.empty()) {
    const fs::path home = env_path("HOME");
    if (home.empty()) return {};
    data = home / ".local" / "share";
  }
  return data / "gnome-shell" / "extensions" / GNOME_EXTENSION_UUID;
}

// The extension installed for everyone (the package's copy, whose script is
// for GNOME Shell 40 to 44).
bool installed_system_wide() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const fs::path dir = list.substr(start, end - start);
    std::error_code ec;
    if (dir.is_absolute() && fs::exists(dir / "gnome-shell" / "extensions" / GNOME_EXTENSION_UUID / "metadata.json", ec)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Installs the shipped extension for this user when the shell has none, and
// enables it; false when it could not be installed.
bool ensure_extension(GnomeFocusWatch& watch) {
  std::error_code ec;
  const fs::path mine = user_extension_dir();
  // On GNOME Shell 45 and later the package's copy cannot load; a copy of
  // the user's own, installed with the module script, is taken first.
  const bool system_copy_loads = installed_system_wide() && !gnome_shell_takes_modules(watch.shell_version());
  if (!system_copy_loads && (mine.empty() || !fs::exists(mine / "metadata.json", ec))) {
    const fs::path shipped = paths::get_resource_path("gnome-shell") / GNOME_EXTENSION_UUID;
    if (mine.empty() || !fs::exists(shipped / "metadata.json", ec)) return false;
    try {
      install_gnome_extension(shipped.string(), mine.string(), watch.shell_version());
    } catch (...) {
      return false;
    }
  }
  enable_gnome_extension_setting();
  watch.enable_extension();
  return true;
}

}  // namespace

std::shared_ptr<GnomeFocusWatch> gnome_focus_watch() {
  // One connection for the sampler and the idle source while either lives.
  static std::mutex mutex;
  static std::weak_ptr<GnomeFocusWatch> current;
  std::lock_guard lock(mutex);
  if (auto watch = current.lock()) return watch;
  std::shared_ptr<GnomeFocusWatch> watch = GnomeFocusWatch::connect();
  current = watch;
  return watch;
}

std::unique_ptr<Sampler> make_gnome_sampler(std::shared_ptr<GnomeFocusWatch> watch) {
  if (!watch->answering() && !ensure_extension(*watch)) return make_blind_sampler();
  return std::make_unique<GnomeSampler>(std::move(watch));
}

std::unique_ptr<IdleSource> make_gnome_idle_source(std::shared_ptr<GnomeFocusWatch> watch) {
  return std::make_unique<GnomeIdleSource>(std::move(watch));
}

}  // namespace orvanta::platform
