// The foreground window on X11: the window manager's _NET_ACTIVE_WINDOW (or
// the input focus when no window manager publishes it), its title and the
// executable of the process that owns it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform.h"
#include "platform/linux/system/process_name.h"
#include "platform/linux/window_sources/session_sources.h"
#include "text.h"

namespace orvanta::platform {

namespace {

// Xlib's error handlers are process-wide. Errors on a display this thread is
// sampling are recorded instead of ending the process (a window that closes
// between two requests gives BadWindow); other displays keep the handler
// that was there before.
thread_local Display* sampling_display = nullptr;
thread_local int last_x_error = 0;
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == sampling_display) {
    last_x_error = event->error_code;
    return 0;
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

// Called before the per-display exit handler; stays quiet for our display
// (the broken connection is reported by the sampler's exception instead).
int on_x_io_error(Display* display) {
  if (display == sampling_display) return 0;
  return previous_io_error_handler ? previous_io_error_handler(display) : 0;
}

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previous_error_handler = XSetErrorHandler(on_x_error);
    previous_io_error_handler = XSetIOErrorHandler(on_x_io_error);
  });
}

// Marks the sampling display as sampled for the duration of one sample.
class SamplingScope {
 public:
  explicit SamplingScope(Display* display) {
    sampling_display = display;
    last_x_error = 0;
  }
  ~SamplingScope() { sampling_display = nullptr; }
  SamplingScope(const SamplingScope&) = delete;
  SamplingScope& operator=(const SamplingScope&) = delete;
};

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// One property value read whole.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

// Keeps text from the window system valid UTF-8 (invalid bytes become U+FFFD),
// so every later reader (database, JSON, CSV) can take it as it is.
std::string valid_utf8(const std::string& s) {
  return text::utf16_to_utf8(text::utf8_to_utf16(s));
}

std::string latin1_to_utf8(std::string_view s) {
  std::u16string u16;
  u16.reserve(s.size());
  for (unsigned char c : s) u16.push_back(static_cast<char16_t>(c));
  return text::utf16_to_utf8(u16);
}

class X11Sampler final : public Sampler {
 public:
  explicit X11Sampler(WindowView view) : view_(view) { install_error_handlers(); }
  ~X11Sampler() override { disconnect(); }
  X11Sampler(const X11Sampler&) = delete;
  X11Sampler& operator=(const X11Sampler&) = delete;

  WindowSample sample() override {
    connect();
    SamplingScope scope(display_);
    try {
      WindowSample result = sample_connected();
      check_connection();
      return result;
    } catch (...) {
      check_connection();
      throw;
    }
  }

  WindowView view() const override { return view_; }

 private:
  void connect() {
    if (display_) return;
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("cannot open the X display");
    broken_ = false;
    // Xlib's default reaction to a lost connection is to end the process;
    // returning from this handler instead lets the sampler reconnect later.
    XSetIOErrorExitHandler(
        display_, [](Display*, void* self) { static_cast<X11Sampler*>(self)->broken_ = true; },
        this);
    char* names[] = {const_cast<char*>("_NET_ACTIVE_WINDOW"), const_cast<char*>("_NET_WM_NAME"),
                     const_cast<char*>("_NET_WM_PID"), const_cast<char*>("UTF8_STRING")};
    Atom atoms[4] = {};
    SamplingScope scope(display_);
    if (!XInternAtoms(display_, names, 4, False, atoms) || broken_) {
      disconnect();
      throw std::runtime_error("cannot read the X display's atoms");
    }
    net_active_window_ = atoms[0];
    net_wm_name_ = atoms[1];
    net_wm_pid_ = atoms[2];
    utf8_string_ = atoms[3];
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    has_xres_ = XResQueryExtension(display_, &event_base, &error_base) &&
                XResQueryVersion(display_, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));
  }

  void disconnect() {
    if (!display_) return;
    SamplingScope scope(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  // After a lost connection the display is useless: drop it and report the
  // failure; the next sample opens a new connection.
  void check_connection() {
    if (!broken_) return;
    disconnect();
    throw std::runtime_error("the connection to the X display was lost");
  }

  // The property's value, nullopt when the window lacks it (or vanished).
  std::optional<Property> read_property(Window window, Atom name, Atom type) {
    Property p;
    unsigned long items = 0, remaining = 0;
    unsigned char* raw = nullptr;
    last_x_error = 0;
    int status = XGetWindowProperty(display_, window, name, 0, 1L << 20, False, type, &p.type,
                                    &p.format, &items, &remaining, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (status != Success || last_x_error != 0 || p.type == None) return std::nullopt;
    if (p.format == 8) {
      p.bytes.assign(reinterpret_cast<const char*>(raw), items);
    } else if (p.format == 32) {
      // Xlib hands 32-bit items over as longs.
      p.bytes.assign(reinterpret_cast<const char*>(raw), items * sizeof(long));
    } else if (p.format == 16) {
      p.bytes.assign(reinterpret_cast<const char*>(raw), items * sizeof(short));
    }
    return p;
  }

  std::optional<unsigned long> read_cardinal(Window window, Atom name, Atom type) {
    auto p = read_property(window, name, type);
    if (!p || p->format != 32 || p->bytes.size() < sizeof(long)) return std::nullopt;
    unsigned long value = 0;
    std::memcpy(&value, p->bytes.data(), sizeof(long));
    return value;
  }

  // The foreground window: _NET_ACTIVE_WINDOW, or the input focus when no
  // window manager publishes it. None when there is none.
  Window foreground_window() {
    Window root = DefaultRootWindow(display_);
    if (auto active = read_cardinal(root, net_active_window_, XA_WINDOW)) {
      return static_cast<Window>(*active);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == PointerRoot || focus == root) return None;
    return focus;
  }

  struct Found {
    bool exists = false;
    std::optional<std::string> title;
    std::optional<unsigned long> pid;
  };

  Found read_client(Window window) {
    Found f;
    // A _NET_WM_NAME of another type (some tools write STRING) comes back
    // empty with its real type: WM_NAME then tells the title.
    if (auto name = read_property(window, net_wm_name_, utf8_string_);
        name && name->format == 8 && name->type == utf8_string_) {
      f.title = valid_utf8(name->bytes);
    } else if (auto legacy = read_wm_name(window)) {
      f.title = std::move(legacy);
    }
    f.pid = read_cardinal(window, net_wm_pid_, XA_CARDINAL);
    f.exists = last_x_error != BadWindow;
    return f;
  }

  // WM_NAME in whatever encoding the program chose (STRING, COMPOUND_TEXT,
  // UTF8_STRING), converted to UTF-8.
  std::optional<std::string> read_wm_name(Window window) {
    XTextProperty prop{};
    last_x_error = 0;
    if (!XGetWMName(display_, window, &prop) || last_x_error != 0) return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> value(prop.value);
    if (!prop.value || prop.format != 8) return std::string();
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display_, &prop, &list, &count) >= Success && list) {
      std::string title;
      for (int i = 0; i < count; ++i) title += list[i];
      XFreeStringList(list);
      return valid_utf8(title);
    }
    std::string raw(reinterpret_cast<const char*>(prop.value), prop.nitems);
    if (prop.encoding == XA_STRING) return latin1_to_utf8(raw);
    return valid_utf8(raw);
  }

  // The window that carries the client's properties: the one given or, for a
  // focused child window, the nearest ancestor that has a title or a pid.
  std::optional<std::pair<Window, Found>> client_window(Window window) {
    Window root = DefaultRootWindow(display_);
    for (int depth = 0; depth < 16 && window != None && window != root; ++depth) {
      Found f = read_client(window);
      if (!f.exists) return std::nullopt;
      if (f.title || f.pid) return std::pair{window, std::move(f)};
      Window parent = None, root_return = None;
      Window* children = nullptr;
      unsigned int count = 0;
      last_x_error = 0;
      Status ok = XQueryTree(display_, window, &root_return, &parent, &children, &count);
      if (children) XFree(children);
      if (!ok || last_x_error != 0) return std::nullopt;
      if (parent == root || parent == None) return std::pair{window, std::move(f)};
      window = parent;
    }
    return std::nullopt;
  }

  // The X server's own record of which client created the window; works for
  // programs that never set _NET_WM_PID.
  std::optional<unsigned long> pid_from_server(Window window) {
    if (!has_xres_) return std::nullopt;
    XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    last_x_error = 0;
    if (XResQueryClientIds(display_, 1, &wanted, &count, &ids) != Success || last_x_error != 0) {
      return std::nullopt;
    }
    std::optional<unsigned long> pid;
    for (long i = 0; i < count && !pid; ++i) {
      pid_t p = XResGetClientPid(&ids[i]);
      if (p > 0) pid = static_cast<unsigned long>(p);
    }
    XResClientIdsDestroy(count, ids);
    return pid;
  }

  WindowSample sample_connected() {
    Window window = foreground_window();
    if (broken_) return {};
    if (window == None) return {};
    auto client = client_window(window);
    if (broken_) return {};
    // The window closed while it was being read: as if there were none.
    if (!client) return {};
    auto& [client_id, found] = *client;
    std::optional<unsigned long> pid = found.pid ? found.pid : pid_from_server(client_id);
    if (broken_) return {};
    WindowSample sample;
    sample.window_title = found.title.value_or(std::string());
    sample.process_name = pid ? process_name(*pid) : std::string(UNKNOWN_PROCESS);
    return sample;
  }

  const WindowView view_;
  Display* display_ = nullptr;
  bool broken_ = false;
  bool has_xres_ = false;
  Atom net_active_window_ = None;
  Atom net_wm_name_ = None;
  Atom net_wm_pid_ = None;
  Atom utf8_string_ = None;
};

}  // namespace

std::unique_ptr<Sampler> make_x11_sampler(WindowView view) { return std::make_unique<X11Sampler>(view); }

}  // namespace orvanta::platform
