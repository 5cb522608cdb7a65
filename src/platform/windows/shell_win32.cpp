#include "platform/windows/shell_win32.h"

// winsock2.h (through the server's unit) must come before windows.h.
#include "platform/windows/dashboard_server_win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "logger.h"
#include "platform/windows/win32_text.h"
#include "platform/windows/tray_win32.h"

namespace orvanta::platform::win32 {

namespace {

constexpr int WINDOW_WIDTH = 900;
constexpr int WINDOW_HEIGHT = 650;
// How long a second launch looks for the running copy's window (it may be
// starting up).
constexpr auto HAND_OVER_WAIT = std::chrono::seconds(10);

// "داشبورد در مرورگر باز شد"
constexpr const char* OPENED_IN_BROWSER =
    "\u062f\u0627\u0634\u0628\u0648\u0631\u062f \u062f\u0631 \u0645\u0631\u0648\u0631\u06af\u0631 \u0628\u0627\u0632 "
    "\u0634\u062f";
// "مرورگری برای نمایش داشبورد پیدا نشد. این نشانی را در یک مرورگر باز کنید:"
constexpr const char* NO_BROWSER =
    "\u0645\u0631\u0648\u0631\u06af\u0631\u06cc \u0628\u0631\u0627\u06cc \u0646\u0645\u0627\u06cc\u0634 "
    "\u062f\u0627\u0634\u0628\u0648\u0631\u062f \u067e\u06cc\u062f\u0627 \u0646\u0634\u062f. \u0627\u06cc\u0646 "
    "\u0646\u0634\u0627\u0646\u06cc \u0631\u0627 \u062f\u0631 \u06cc\u06a9 \u0645\u0631\u0648\u0631\u06af\u0631 "
    "\u0628\u0627\u0632 \u06a9\u0646\u06cc\u062f:";

const logger::Logger& shell_log() { return logger::get_logger("main"); }

// Starts `program` with `arguments`; false when it cannot be started.
bool start_program(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command = L"\"" + program + L"\" " + arguments;
  command.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The full path Windows registered for `exe` under App Paths, or "".
std::wstring registered_program(const wchar_t* exe) {
  const std::wstring key = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
        GetFileAttributesW(value) != INVALID_FILE_ATTRIBUTES)
      return value;
  }
  return L"";
}

class Win32Shell final : public Shell {
 public:
  bool open_display() override { return true; }

  int run(ShellEvents events) override {
    events_ = std::move(events);
    ui_thread_ = GetCurrentThreadId();
    HANDLE instance = CreateMutexW(nullptr, FALSE, INSTANCE_MUTEX);
    if (instance && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(instance);
      return hand_over();
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (!create_window()) {
      shell_log().error("cannot create the program window", error_text(GetLastError()));
      if (instance) CloseHandle(instance);
      return 1;
    }
    // Ctrl+C, a closed console, log-off and shut-down reach a console
    // handler on a thread of its own; the stop runs on the window's thread.
    auto watch = watch_termination([this] { post(events_.stop_requested); });
    post(events_.started);

    MSG message;
    int status = 0;
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        status = static_cast<int>(message.wParam);
        break;
      }
      if (got < 0) {
        status = 1;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Work still queued never runs: dropping it breaks the promise of a
    // save dialog a worker may be waiting for.
    HWND window = hwnd_.exchange(nullptr);
    while (PeekMessageW(&message, window, WM_RUN_WORK, WM_RUN_WORK, PM_REMOVE))
      delete reinterpret_cast<std::function<void()>*>(message.lParam);
    server_.reset();
    DestroyWindow(window);
    watch.reset();  // lets a handler waiting for the end of the session go on
    if (SUCCEEDED(com)) CoUninitialize();
    if (instance) CloseHandle(instance);
    return status;
  }

  void quit() override {
    if (GetCurrentThreadId() == ui_thread_)
      PostQuitMessage(0);
    else
      PostThreadMessageW(ui_thread_, WM_QUIT, 0, 0);
  }

  void open_window(const std::filesystem::path& page, RequestHandler handler) override {
    server_ = std::make_unique<DashboardServer>(page, std::move(handler));
    url_ = server_->open_url();
    open_dashboard();
  }

  void show_window() override {
    if (server_) open_dashboard();
  }

  void destroy_window() override {
    server_.reset();
    url_.clear();
    if (HWND w = hwnd_.load()) ShowWindow(w, SW_HIDE);
  }

  // The dashboard is a browser window of its own: closing it ends that
  // window, never the program, and the tray icon opens it again. The program
  // is never asked what closing means.
  void hide_window() override {}
  CloseChoice ask_on_close(const CloseQuestion&) override { return CloseChoice::keep_tracking; }

  void post(std::function<void()> work) override { post_work(std::move(work)); }

  void repeat_every(std::chrono::seconds period, std::function<void()> work) override {
    const UINT_PTR id = next_timer_++;
    timers_[id] = std::move(work);
    SetTimer(hwnd_.load(), id, static_cast<UINT>(period.count() * 1000), nullptr);
  }

  std::unique_ptr<Tray> create_tray(TrayMenu menu) override {
    auto tray = std::make_unique<Win32Tray>(hwnd_.load(), std::move(menu));
    tray_ = tray.get();
    return std::make_unique<TrayHandle>(std::move(tray), &tray_);
  }

  std::optional<std::filesystem::path> ask(const std::string& suggested_name) override {
    return on_window_thread([suggested_name] { return save_dialog(suggested_name); });
  }

  std::optional<std::filesystem::path> ask_to_open() override {
    return on_window_thread([] { return open_dialog(); });
  }
  std::optional<std::filesystem::path> ask_for_folder() override {
    return on_window_thread([] { return open_dialog(true); });
  }

  // Runs a file dialog on the window's thread and waits for its answer.
  std::optional<std::filesystem::path> on_window_thread(
      std::function<std::optional<std::filesystem::path>()> dialog) {
    if (GetCurrentThreadId() == ui_thread_)
      throw std::runtime_error("a file dialog cannot wait on the window's own thread");
    auto promise = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto answer = promise->get_future();
    const bool queued = post_work([promise, dialog] {
      std::optional<std::filesystem::path> chosen;
      try {
        chosen = dialog();
      } catch (...) {
        shell_log().exception("the file dialog failed");
      }
      promise->set_value(chosen);
    });
    if (!queued) return std::nullopt;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the program ended before the dialog opened
    }
  }

  void notify(const std::string& message, const std::string& title) override {
    post_work([this, message, title] {
      if (tray_) tray_->show_balloon(title, message);
    });
  }

  // Balloons have no buttons: a click on one is the notification's "default".
  void notify_with_actions(const platform::Notification& notification) override {
    post_work([this, notification] {
      if (tray_) tray_->show_balloon(notification.title, notification.body, notification.on_action);
    });
  }

 private:
  // The tray as handed to the program; its end also ends the window's
  // forwarding of the tray's messages and the balloons.
  class TrayHandle final : public Tray {
   public:
    TrayHandle(std::unique_ptr<Win32Tray> tray, Win32Tray** slot) : tray_(std::move(tray)), slot_(slot) {}
    ~TrayHandle() override { *slot_ = nullptr; }
    void refresh() override { tray_->refresh(); }
    void set_alert(bool passed) override { tray_->set_alert(passed); }
    bool shown() const override { return tray_->shown(); }

   private:
    std::unique_ptr<Win32Tray> tray_;
    Win32Tray** slot_;
  };

  bool post_work(std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    HWND window = hwnd_.load();
    if (window && PostMessageW(window, WM_RUN_WORK, 0, reinterpret_cast<LPARAM>(held))) return true;
    delete held;
    return false;
  }

  // A second launch: the running copy shows its dashboard, this one ends.
  int hand_over() {
    const auto end = std::chrono::steady_clock::now() + HAND_OVER_WAIT;
    do {
      if (HWND running = FindWindowW(SHELL_WINDOW_CLASS, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(running, &process);
        // The running copy may then bring its window to the front.
        AllowSetForegroundWindow(process);
        if (PostMessageW(running, WM_ACTIVATE_AGAIN, 0, 0)) return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    shell_log().error("second launch", "another copy is running but its window was not found");
    return 1;
  }

  bool create_window() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Shell::window_proc;
    window_class.hInstance = module;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = SHELL_WINDOW_CLASS;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    HWND window = CreateWindowExW(WS_EX_LAYOUTRTL, SHELL_WINDOW_CLASS, L"Orvanta", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, WINDOW_WIDTH, WINDOW_HEIGHT, nullptr, nullptr, module,
                                  this);
    if (!window) return false;
    hwnd_ = window;
    return true;
  }

  // Opens the dashboard in a browser window: the program the user named,
  // else Edge or Chrome as an app window, else the default browser. When
  // none starts, the program's own window shows the address with the reason.
  void open_dashboard() {
    if (url_.empty()) return;
    const std::wstring url = widen(url_);
    const wchar_t* chosen = _wgetenv(BROWSER_VARIABLE);
    if (chosen && *chosen) {
      if (start_program(chosen, L"\"" + url + L"\"")) return;
      shell_log().error("cannot start the browser named by ORVANTA_BROWSER", error_text(GetLastError()));
    } else {
      for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"}) {
        const std::wstring program = registered_program(exe);
        if (!program.empty() &&
            start_program(program, L"--app=\"" + url + L"\" --window-size=" + std::to_wstring(WINDOW_WIDTH) + L"," +
                                       std::to_wstring(WINDOW_HEIGHT)))
          return;
      }
      if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
          32) {
        if (tray_) {
          try {
            tray_->show_balloon("Orvanta", OPENED_IN_BROWSER);
          } catch (...) {
          }
        }
        return;
      }
      shell_log().error("dashboard", "no browser could be started");
    }
    show_address();
  }

  // The program's own window with the reason and the address, selectable.
  void show_address() {
    HWND window = hwnd_.load();
    if (!window) return;
    if (!text_) {
      text_ = CreateWindowExW(WS_EX_RTLREADING, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_RIGHT | WS_VSCROLL, 16, 16,
                              WINDOW_WIDTH - 48, WINDOW_HEIGHT - 80, window, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    }
    if (text_) SetWindowTextW(text_, widen(std::string(NO_BROWSER) + "\r\n\r\n" + url_).c_str());
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
  }

  // Shows a file dialog without an owner (the program's window is hidden
  // while the dashboard shows in a browser, and the dialog must come up in
  // front with a taskbar button) and gives the chosen path; releases it.
  static std::optional<std::filesystem::path> shown_path(IFileDialog* dialog) {
    std::optional<std::filesystem::path> chosen;
    if (SUCCEEDED(dialog->Show(nullptr))) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item))) {
        wchar_t* path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
          chosen = std::filesystem::path(path);
          CoTaskMemFree(path);
        }
        item->Release();
      }
    }
    dialog->Release();
    return chosen;
  }

  static std::optional<std::filesystem::path> save_dialog(const std::string& suggested_name) {
    IFileSaveDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
      throw std::runtime_error("the save dialog is not available");
    const COMDLG_FILTERSPEC types[] = {{L"CSV", L"*.csv"}};
    dialog->SetFileTypes(1, types);
    dialog->SetDefaultExtension(L"csv");
    dialog->SetFileName(widen(suggested_name).c_str());
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    return shown_path(dialog);
  }

  // A file an import reads, or (folder) a folder.
  static std::optional<std::filesystem::path> open_dialog(bool folder = false) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
      throw std::runtime_error("the open dialog is not available");
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    if (folder) {
      dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    } else {
      const COMDLG_FILTERSPEC types[] = {{L"ActivityWatch JSON, CSV", L"*.json;*.csv"}};
      dialog->SetFileTypes(1, types);
      dialog->SetOptions(options | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    }
    return shown_path(dialog);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!shell) return DefWindowProcW(window, message, w, l);
    try {
      return shell->on_message(window, message, w, l);
    } catch (...) {
      // Nothing may leave a window procedure; the program goes on.
      shell_log().exception("unexpected failure in the program window");
      return 0;
    }
  }

  static void call(const std::function<void()>& f) {
    if (f) f();
  }

  LRESULT on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (tray_ && tray_->handle_message(message, w, l)) return 0;
    switch (message) {
      case WM_RUN_WORK: {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(l));
        call(*work);
        return 0;
      }
      case WM_ACTIVATE_AGAIN:
        call(events_.activated_again);
        return 0;
      case WM_TIMER: {
        const auto found = timers_.find(w);
        if (found != timers_.end()) call(found->second);
        return 0;
      }
      case WM_CLOSE:
        ShowWindow(window, SW_HIDE);  // the program goes on in the tray
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // Windows may end the process as soon as this returns: the stop
        // (which writes the open segment) runs here, to its end.
        if (w) call(events_.stop_requested);
        return 0;
      case WM_SIZE:
        if (text_) MoveWindow(text_, 16, 16, LOWORD(l) - 32, HIWORD(l) - 32, TRUE);
        return 0;
      default:
        return DefWindowProcW(window, message, w, l);
    }
  }

  ShellEvents events_;
  DWORD ui_thread_ = 0;
  std::atomic<HWND> hwnd_{nullptr};
  HWND text_ = nullptr;
  Win32Tray* tray_ = nullptr;
  std::unique_ptr<DashboardServer> server_;
  std::string url_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
};

}  // namespace
}  // namespace orvanta::platform::win32

namespace orvanta::platform {

std::unique_ptr<Shell> make_shell() { return std::make_unique<win32::Win32Shell>(); }

}  // namespace orvanta::platform
