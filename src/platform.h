// The small interfaces behind which each operating system provides what the
// core needs. One implementation per OS lives under platform/<os>/; only the
// current OS's folder is compiled.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::platform {

// "ناشناخته": the process name when the owning process cannot be read.
inline constexpr std::string_view UNKNOWN_PROCESS = "\u0646\u0627\u0634\u0646\u0627\u062e\u062a\u0647";

// --- Files ------------------------------------------------------------------
// std::fopen for a path in the OS's own encoding (UTF-16 on Windows), so data
// folders with non-ASCII names work. `mode` is a plain stdio mode ("ab").
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Takes a file's content piece by piece, in order.
using ContentSink = std::function<void(std::string_view)>;
// Writes a file's whole content into the sink it is given, in as many pieces
// as it likes; a throw abandons the file.
using ContentProducer = std::function<void(const ContentSink&)>;

// Creates `temp` (it must not exist), writes what `produce` gives and flushes
// it to the disk; it takes the permissions of `target` when that exists.
// Throws std::runtime_error naming the file, or what `produce` throws.
void write_file_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                        const ContentProducer& produce);

// Puts `temp` in the place of `target` in one step, so a reader sees either
// the old or the new file, and makes the move durable where it can. Throws
// std::runtime_error naming the file.
void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// --- Ending the tracker's own process ---------------------------------------
// Calls `request_stop` (from a thread of its own) when the user or the system
// asks the process to end: SIGINT or SIGTERM on Linux; Ctrl+C, Ctrl+Break, a
// closed console window, log-off or shut-down on Windows. The process is kept
// alive until the returned watch is destroyed, so the caller can first write
// what it holds; destroying the watch also stops watching.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};
std::unique_ptr<TerminationWatch> watch_termination(std::function<void()> request_stop);

// --- Foreground window sampler -------------------------------------------
struct WindowSample {
  std::string process_name;  // empty when no window could be sampled
  std::string window_title;
};

// How much of the desktop a sampler can see.
enum class WindowView {
  all,       // whichever window is in front
  x11_only,  // only X11 programs' windows (an X11 sampler in a Wayland session)
  none,      // nothing: this desktop shows no one its foreground window
  // nothing yet: the desktop shell's extension that shows Orvanta the
  // foreground window was just installed and runs from the next login on
  // (GNOME Shell); then it sees whichever window is in front
  extension_pending,
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  // The foreground window's (process file name, title). An empty pair when
  // there is no foreground window; the name UNKNOWN_PROCESS when the owning
  // process is gone or access is denied. Throws on any other failure.
  virtual WindowSample sample() = 0;
  // With WindowView::none, sample() always gives the empty pair, so nothing
  // wrong is recorded. Fixed for the sampler's life, except that
  // extension_pending turns into all once the extension answers.
  virtual WindowView view() const { return WindowView::all; }
};
// The sampler for this session: X11; on a Wayland desktop GNOME Shell's
// focused window (through Orvanta's shell extension), the compositor's
// window list where it offers one (wlroots compositors) or KWin's reports
// (KDE Plasma), else a sampler that sees nothing.
std::unique_ptr<Sampler> make_sampler();

// --- Input idle time and screen lock ----------------------------------------
// What the session reports about the user's presence. Neither needs global
// input hooks: the display server or the OS keeps the last-input time.
struct IdleState {
  // Time since the last keyboard or pointer input; nullopt when unknown.
  std::optional<std::chrono::milliseconds> idle;
  // The screen is locked (false when unknown).
  bool locked = false;
};

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // False when this session offers no way to read the idle time (then the
  // tracker cannot tell away time from work time).
  virtual bool available() const = 0;
  // The current state; throws on a failure worth logging.
  virtual IdleState query() = 0;
};
// The idle source for this session, chosen like make_sampler(): on Wayland
// the compositor's idle notices (an X server there sees only X11 input).
std::unique_ptr<IdleSource> make_idle_source();

// Time the machine has spent suspended since it started: the gap between a
// clock that runs through sleep and the monotonic clock, which does not. A
// jump between two readings is a suspend.
std::chrono::milliseconds suspended_time();

// True in a Wayland session (XDG_SESSION_TYPE or WAYLAND_DISPLAY).
bool is_wayland_session();
// The computer's own name (the host name), the first name its identity
// among synced computers gets; empty when there is none.
std::string computer_name();

// --- One tracker per data folder --------------------------------------------
// An exclusive lock on a file held by the OS for the life of the object
// (flock on Linux, LockFileEx on Windows); the OS drops it when the process
// ends, however it ends.
class FileLock {
 public:
  virtual ~FileLock() = default;
};
// The lock on `path` (created when missing), or nullptr when another holder
// has it. Throws std::runtime_error when the file cannot be opened.
std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path);
// The lock on `path` (created when missing), waiting while another holder
// has it. Throws std::runtime_error when the file cannot be opened or locked.
std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path);

// --- Protected storage of the one secret (the API key) --------------------
struct SecretStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, or nullopt when none is stored. Throws SecretStoreError.
  virtual std::optional<std::string> read() = 0;
  // Stores the secret, replacing any earlier one. Throws SecretStoreError.
  virtual void write(const std::string& secret) = 0;
  // Removes the secret; removing an absent one is not an error.
  virtual void clear() = 0;
  // Whether a secret is stored, without unlocking anything (so never with a
  // prompt). Throws SecretStoreError.
  virtual bool exists() { return read().has_value(); }
};
std::unique_ptr<SecretStore> make_secret_store();

// --- Randomness and message authentication --------------------------------
// `count` bytes from the system's cryptographic random source (getrandom on
// Linux, BCryptGenRandom on Windows). Throws std::runtime_error when it fails.
std::string random_bytes(std::size_t count);
// HMAC-SHA-256 of `message` under `key`, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// --- Start with login -----------------------------------------------------
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes or removes the entry that starts the running executable at login.
  // Removing an absent entry is not an error. Throws on failure.
  virtual void set_enabled(bool enabled) = 0;
};
std::unique_ptr<Autostart> make_autostart();

// --- HTTPS client -------------------------------------------------------
struct HttpRequest {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{20000};
  // Longest silence allowed while waiting for (more of) the answer.
  std::chrono::milliseconds idle_timeout{20000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A request that produced no HTTP answer (no connection, TLS, time-out).
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs the request; certificates and host names are always verified and
  // redirects are never followed. Throws HttpError when there is no answer.
  virtual HttpResponse post(const HttpRequest& request) = 0;
};
std::unique_ptr<HttpClient> make_http_client();

// --- The desktop shell: window, tray, dialogs -----------------------------
// Implemented by the window toolkit's layer; the program's start-up, quit
// order and tray actions are written once over these interfaces.

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Asks for a file to save to, proposing suggested_name; nullopt or an empty
  // path when the user cancels. Called from a worker thread, never from the
  // window's own; it waits for the answer.
  virtual std::optional<std::filesystem::path> ask(const std::string& suggested_name) = 0;
  // Asks for an existing file to read (an import: JSON or CSV); nullopt when
  // the user cancels or the platform has no such dialog. Called like ask().
  virtual std::optional<std::filesystem::path> ask_to_open() { return std::nullopt; }
  // Asks for a folder (the folder shared with other computers); nullopt when
  // the user cancels or the platform has no such dialog. Called like ask().
  virtual std::optional<std::filesystem::path> ask_for_folder() { return std::nullopt; }
};

// A notification that answers: its actions as (id, label), and what runs on
// the window's thread when the user picks one; a click on the notification
// itself is the action "default".
struct Notification {
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;
  std::function<void(const std::string& action)> on_action;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification; may throw, the caller ignores failures.
  virtual void notify(const std::string& message, const std::string& title) = 0;
  // Shows a notification with actions, at normal urgency (the desktop's
  // do-not-disturb decides whether it shows). Where the platform offers no
  // buttons, a click on it is "default". Called from any thread; the caller
  // does not wait.
  virtual void notify_with_actions(const Notification& notification) {
    notify(notification.body, notification.title);
  }
};

// The tray icon's menu: three items, the middle one naming what a click on
// it does. The actions run on the window's thread.
struct TrayMenu {
  std::string show_label;
  std::string quit_label;
  std::function<std::string()> tracking_label;  // read again on refresh()
  std::function<void()> on_show;
  std::function<void()> on_toggle_tracking;
  std::function<void()> on_quit;
};

class Tray {
 public:
  // Destroying the tray withdraws its icon.
  virtual ~Tray() = default;
  // Sets the tracking item's label anew from TrayMenu::tracking_label.
  virtual void refresh() = 0;
  // Whether a tray host shows the icon now, so a hidden window can be
  // brought back from it.
  virtual bool shown() const = 0;
  // Marks the icon while a daily limit is passed (and takes the mark off).
  virtual void set_alert(bool passed) { (void)passed; }
};

// What the user chose when closing the window where no tray can bring it back.
enum class CloseChoice { keep_tracking, quit, cancel };
// The question asked then, in the user's language.
struct CloseQuestion {
  std::string text;
  std::string keep_label;
  std::string quit_label;
};

// Runs one request text of the page and gives the answer's text; throws
// std::exception with the short message the page sees.
using RequestHandler = std::function<std::string(std::string_view request)>;

// What the shell reports to the program, always on the window's thread.
struct ShellEvents {
  std::function<void()> started;          // the first activation: start the program
  std::function<void()> activated_again;  // a second launch handed its activation over
  std::function<void()> stop_requested;   // SIGINT, SIGTERM or the session ending
  // The user closed the window, which is still shown: the program hides it,
  // quits or leaves it. Without a handler the window hides.
  std::function<void()> close_requested;
};

class Shell : public SaveDialog, public Notifier {
 public:
  // Connects to the display; false when there is none.
  virtual bool open_display() = 0;
  // Runs the window loop until quit(); gives the loop's exit status.
  virtual int run(ShellEvents events) = 0;
  // Ends the loop.
  virtual void quit() = 0;

  // The dashboard window showing `page` (a file whose folder holds the
  // page's other files), its calls answered by `handler` on worker threads.
  // Throws on failure.
  virtual void open_window(const std::filesystem::path& page, RequestHandler handler) = 0;
  virtual void show_window() = 0;
  // Closing the window only hides it; this destroys it.
  virtual void destroy_window() = 0;
  virtual void hide_window() = 0;
  // Asks, in a dialog over the window, whether closing it quits the program
  // or keeps tracking with the window hidden.
  virtual CloseChoice ask_on_close(const CloseQuestion& question) = 0;

  // Queues work on the window's thread: it runs there, never on the caller's,
  // and not at all once the loop has ended.
  virtual void post(std::function<void()> work) = 0;
  // Calls work on the window's thread every `period` while the loop runs.
  virtual void repeat_every(std::chrono::seconds period, std::function<void()> work) = 0;

  // Publishes the tray icon. Throws on failure.
  virtual std::unique_ptr<Tray> create_tray(TrayMenu menu) = 0;
};
// The shell of the platform's window toolkit (built only with the window).
std::unique_ptr<Shell> make_shell();

}  // namespace orvanta::platform
