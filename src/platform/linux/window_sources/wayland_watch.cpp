#include "platform/linux/window_sources/wayland_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ext-idle-notify-v1-client-protocol.h"
#include "platform/linux/window_sources/wlr_foreign_toplevel.h"
#ifdef ORVANTA_HAVE_KDE_IDLE
#include "idle-client-protocol.h"
#endif

namespace orvanta::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Input silent this long is reported by the compositor; silence is measured
// from then on. Short, so the away time starts within a few seconds of the
// last input; the compositor sends one event per pause this long.
constexpr milliseconds IDLE_NOTICE{5000};

class Connection final : public WaylandWatch {
 public:
  explicit Connection(wl_display* display) : display_(display) {}

  ~Connection() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    for (auto& [handle, window] : windows_) wl_proxy_destroy(handle);
    for (wl_proxy* p : {ext_notification_, ext_notifier_, kde_timeout_, kde_idle_, manager_, seat_, registry_}) {
      if (p) wl_proxy_destroy(p);
    }
    wl_display_disconnect(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads the compositor's globals, binds what it offers and waits for the
  // first list of windows, then starts the thread. False when the
  // connection fails meanwhile.
  bool start() {
    static const wl_registry_listener registry_listener = {on_global, on_global_remove};
    registry_ = reinterpret_cast<wl_proxy*>(wl_display_get_registry(display_));
    if (!registry_) return false;
    wl_registry_add_listener(reinterpret_cast<wl_registry*>(registry_), &registry_listener, this);
    if (wl_display_roundtrip(display_) < 0) return false;
    if (manager_) wl_proxy_add_dispatcher(manager_, dispatch_manager, this, nullptr);
    watch_idle();
    // The windows (and their state) follow at once; a second round trip
    // also receives the events of the handles the first one created.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  bool lists_windows() const override { return manager_ != nullptr; }
  bool reports_idle() const override { return ext_notification_ != nullptr || kde_timeout_ != nullptr; }

  Active active() const override {
    std::lock_guard lock(mutex_);
    check();
    return active_;
  }

  milliseconds idle() const override {
    std::lock_guard lock(mutex_);
    check();
    if (!idle_since_) return milliseconds(0);
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - *idle_since_);
  }

 private:
  struct Window {
    std::string title, app_id;
    bool activated = false;
    // Received since the last "done", applied together at the next.
    std::optional<std::string> next_title, next_app_id;
    std::optional<bool> next_activated;
  };

  void check() const {
    if (lost_) throw std::runtime_error("the connection to the Wayland compositor was lost");
    if (finished_) throw std::runtime_error("the Wayland compositor stopped listing its windows");
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    auto bind = [&](const wl_interface* iface, std::uint32_t highest) {
      return static_cast<wl_proxy*>(wl_registry_bind(registry, name, iface, std::min(version, highest)));
    };
    const std::string_view n = interface;
    if (n == wlr::foreign_toplevel_manager_interface.name && !self->manager_) {
      self->manager_ = bind(&wlr::foreign_toplevel_manager_interface, wlr::MANAGER_VERSION);
    } else if (n == wl_seat_interface.name && !self->seat_) {
      self->seat_ = bind(&wl_seat_interface, 1);
    } else if (n == ext_idle_notifier_v1_interface.name && !self->ext_notifier_) {
      self->ext_notifier_ = bind(&ext_idle_notifier_v1_interface, 1);
#ifdef ORVANTA_HAVE_KDE_IDLE
    } else if (n == org_kde_kwin_idle_interface.name && !self->kde_idle_) {
      self->kde_idle_ = bind(&org_kde_kwin_idle_interface, 1);
#endif
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  // Asks for a notice after IDLE_NOTICE of silence on the first seat: the
  // standard protocol when offered, else KDE's (sway 1.7 offers only that).
  void watch_idle() {
    if (!seat_) return;
    const auto timeout = static_cast<std::uint32_t>(IDLE_NOTICE.count());
    if (ext_notifier_) {
      static const ext_idle_notification_v1_listener listener = {
          [](void* data, ext_idle_notification_v1*) { static_cast<Connection*>(data)->idled(); },
          [](void* data, ext_idle_notification_v1*) { static_cast<Connection*>(data)->resumed(); }};
      auto* n = ext_idle_notifier_v1_get_idle_notification(
          reinterpret_cast<ext_idle_notifier_v1*>(ext_notifier_), timeout, reinterpret_cast<wl_seat*>(seat_));
      ext_idle_notification_v1_add_listener(n, &listener, this);
      ext_notification_ = reinterpret_cast<wl_proxy*>(n);
      return;
    }
#ifdef ORVANTA_HAVE_KDE_IDLE
    if (kde_idle_) {
      static const org_kde_kwin_idle_timeout_listener listener = {
          [](void* data, org_kde_kwin_idle_timeout*) { static_cast<Connection*>(data)->idled(); },
          [](void* data, org_kde_kwin_idle_timeout*) { static_cast<Connection*>(data)->resumed(); }};
      auto* t = org_kde_kwin_idle_get_idle_timeout(reinterpret_cast<org_kde_kwin_idle*>(kde_idle_),
                                                   reinterpret_cast<wl_seat*>(seat_), timeout);
      org_kde_kwin_idle_timeout_add_listener(t, &listener, this);
      kde_timeout_ = reinterpret_cast<wl_proxy*>(t);
    }
#endif
  }

  void idled() {
    std::lock_guard lock(mutex_);
    idle_since_ = steady_clock::now() - IDLE_NOTICE;
  }
  void resumed() {
    std::lock_guard lock(mutex_);
    idle_since_.reset();
  }

  static int dispatch_manager(const void* data, void* /*target*/, std::uint32_t opcode, const wl_message*,
                              wl_argument* args) {
    auto* self = static_cast<Connection*>(const_cast<void*>(data));
    if (opcode == wlr::manager::EVENT_TOPLEVEL) {
      auto* handle = reinterpret_cast<wl_proxy*>(args[0].o);
      if (!handle) return 0;
      self->windows_.emplace(handle, Window{});
      wl_proxy_add_dispatcher(handle, dispatch_handle, self, nullptr);
    } else if (opcode == wlr::manager::EVENT_FINISHED) {
      std::lock_guard lock(self->mutex_);
      self->finished_ = true;
    }
    return 0;
  }

  static int dispatch_handle(const void* data, void* target, std::uint32_t opcode, const wl_message*,
                             wl_argument* args) {
    auto* self = static_cast<Connection*>(const_cast<void*>(data));
    auto* handle = static_cast<wl_proxy*>(target);
    const auto it = self->windows_.find(handle);
    if (it == self->windows_.end()) return 0;
    Window& w = it->second;
    switch (opcode) {
      case wlr::handle::EVENT_TITLE:
        w.next_title = args[0].s ? args[0].s : "";
        break;
      case wlr::handle::EVENT_APP_ID:
        w.next_app_id = args[0].s ? args[0].s : "";
        break;
      case wlr::handle::EVENT_STATE: {
        bool activated = false;
        if (const wl_array* states = args[0].a) {
          const auto* s = static_cast<const std::uint32_t*>(states->data);
          for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            if (s[i] == wlr::handle::STATE_ACTIVATED) activated = true;
          }
        }
        w.next_activated = activated;
        break;
      }
      case wlr::handle::EVENT_DONE:
        self->apply(handle, w);
        break;
      case wlr::handle::EVENT_CLOSED:
        self->close(handle);
        break;
      default:
        break;
    }
    return 0;
  }

  void apply(wl_proxy* handle, Window& w) {
    if (w.next_title) w.title = std::move(*w.next_title);
    if (w.next_app_id) w.app_id = std::move(*w.next_app_id);
    if (w.next_activated) w.activated = *w.next_activated;
    w.next_title.reset();
    w.next_app_id.reset();
    w.next_activated.reset();
    std::lock_guard lock(mutex_);
    if (w.activated) {
      active_handle_ = handle;
      active_ = Active{true, w.title, w.app_id};
    } else if (active_handle_ == handle) {
      active_handle_ = nullptr;
      active_ = Active{};
    }
  }

  void close(wl_proxy* handle) {
    {
      std::lock_guard lock(mutex_);
      if (active_handle_ == handle) {
        active_handle_ = nullptr;
        active_ = Active{};
      }
    }
    windows_.erase(handle);
    wl_proxy_marshal_flags(handle, wlr::handle::REQUEST_DESTROY, nullptr, wl_proxy_get_version(handle),
                           WL_MARSHAL_FLAG_DESTROY);
  }

  void fail() {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }

  // Waits for the compositor's events and applies them, until woken to end.
  void run() {
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return fail();
      }
      const int flushed = wl_display_flush(display_);
      if (flushed < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return fail();
      }
      fds[0].events = static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0));
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0) {
        wl_display_cancel_read(display_);
        if (errno == EINTR) continue;
        return fail();
      }
      if (fds[1].revents) {
        wl_display_cancel_read(display_);
        return;
      }
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_display_read_events(display_) < 0) return fail();
      } else {
        wl_display_cancel_read(display_);
      }
      if (wl_display_dispatch_pending(display_) < 0) return fail();
    }
  }

  wl_display* const display_;
  wl_proxy* registry_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* ext_notifier_ = nullptr;
  wl_proxy* ext_notification_ = nullptr;
  wl_proxy* kde_idle_ = nullptr;
  wl_proxy* kde_timeout_ = nullptr;
  // Touched by the connection's thread only (before it starts, by start()).
  std::map<wl_proxy*, Window> windows_;
  int wake_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards what follows
  wl_proxy* active_handle_ = nullptr;
  Active active_;
  std::optional<steady_clock::time_point> idle_since_;
  bool lost_ = false;
  bool finished_ = false;
};

}  // namespace

std::shared_ptr<WaylandWatch> WaylandWatch::shared() {
  static std::mutex mutex;
  static std::weak_ptr<WaylandWatch> current;
  std::lock_guard lock(mutex);
  if (auto held = current.lock()) return held;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  auto watch = std::make_shared<Connection>(display);
  if (!watch->start()) return nullptr;
  current = watch;
  return watch;
}

}  // namespace orvanta::platform
