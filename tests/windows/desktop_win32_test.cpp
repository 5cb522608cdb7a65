// orvanta.exe under Wine: the dashboard's loopback transport (its sockets), the tray icon, and the program itself started from a folder
// of its own, driven through its window's messages and its dashboard address.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <shellapi.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "common.h"
#include "platform/windows/dashboard_server_win32.h"
#include "platform/windows/shell_win32.h"
#include "platform/windows/tray_win32.h"
#include "test_support.h"
#include "windows/windows_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win::Process;
using win::widen;

// --- A small HTTP client ------------------------------------------------------------

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `raw` to 127.0.0.1:port and reads the answer until the server
// closes. Under Wine a connection is now and then accepted by the
// wineserver and never handed to the program (its request sits unread while
// the next connection is answered at once), so an exchange that gets no byte
// of an answer within 20 s is sent once more on a new connection, and is
// listed among the stage's repeats. A server that answers nothing twice
// fails the test.
Answer exchange_once(std::uint16_t port, const std::string& raw, bool& unanswered);
Answer http_exchange(std::uint16_t port, const std::string& raw) {
  bool unanswered = false;
  Answer a = exchange_once(port, raw, unanswered);
  if (!unanswered) return a;
  win::note_repeat("desktop_win32_test: no answer from 127.0.0.1:" + std::to_string(port) +
                   " within 20 s; the request was sent once more on a new connection");
  return exchange_once(port, raw, unanswered);
}

Answer exchange_once(std::uint16_t port, const std::string& raw, bool& unanswered) {
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const DWORD timeout = 20000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  Answer a;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return a;
  }
  for (std::size_t sent = 0; sent < raw.size();) {
    const int n = send(s, raw.data() + sent, static_cast<int>(std::min<std::size_t>(raw.size() - sent, 65536)), 0);
    if (n <= 0) break;  // the server may refuse before reading everything
    sent += static_cast<std::size_t>(n);
  }
  shutdown(s, SD_SEND);
  std::string data;
  char buf[8192];
  int n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) data.append(buf, static_cast<std::size_t>(n));
  unanswered = n < 0 && data.empty() && WSAGetLastError() == WSAETIMEDOUT;
  closesocket(s);
  const auto end = data.find("\r\n\r\n");
  if (data.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(data.substr(9, 3));
  a.head = data.substr(0, end);
  a.body = data.substr(end + 4);
  return a;
}

// The port and secret of an opening address.
std::pair<std::uint16_t, std::string> parse_open_url(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return {0, ""};
  const auto slash = url.find('/', prefix.size());
  const auto key = url.find("key=");
  if (slash == std::string::npos || key == std::string::npos) return {0, ""};
  return {static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size()))),
          url.substr(key + 4)};
}

Answer call(std::uint16_t port, const std::string& secret, const std::string& method, const std::string& args = "[]") {
  return http_exchange(port, "POST /api/" + method + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nCookie: orvanta_key=" + secret + "\r\nContent-Length: " +
                            std::to_string(args.size()) + "\r\n\r\n" + args);
}

// The sockets around the dashboard's HTTP front (its routes are tested on
// their own, natively and here among the unit tests).
class LoopbackServer : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    fs::create_directories(dir / "page");
    std::ofstream(dir / "page" / "index.html") << "<p>page</p>";
  }
};

TEST_F(LoopbackServer, AnswersOnLoopbackAndBoundsWhatItReads) {
  platform::win32::DashboardServer server(dir / "page" / "index.html",
                                          [](std::string_view) { return std::string("[1]"); });
  const auto [port, secret] = parse_open_url(server.open_url());
  ASSERT_NE(port, 0);
  EXPECT_EQ(secret.size(), 64u);
  const Answer opened = http_exchange(port, "GET /open?key=" + secret + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(opened.status, 303);
  EXPECT_NE(opened.head.find("Set-Cookie: orvanta_key=" + secret), std::string::npos) << opened.head;
  EXPECT_EQ(call(port, secret, "x").body, "[1]");

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: orvanta_key=" + secret + "\r\n";
  const std::string big_body(app::MAX_BODY_BYTES + 1, ' ');
  EXPECT_EQ(http_exchange(port, "POST /api/x HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(big_body.size()) +
                               "\r\n\r\n" + big_body).status,
            413);
  EXPECT_EQ(http_exchange(port, "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'x') + "\r\n\r\n").status,
            431);
  EXPECT_EQ(http_exchange(port, "POST /api/x HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n").status, 400);
  EXPECT_EQ(http_exchange(port, "POST /api/x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status,
            400);
  EXPECT_EQ(http_exchange(port, "nonsense\r\n\r\n").status, 400);
  // A new secret every launch.
  platform::win32::DashboardServer other(dir / "page" / "index.html", [](std::string_view) { return std::string(); });
  EXPECT_NE(parse_open_url(other.open_url()).second, secret);
}

// --- The tray icon --------------------------------------------------------------------

LRESULT CALLBACK plain_window(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND hidden_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = plain_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OrvantaTrayTestOwner";
  RegisterClassW(&window_class);
  return CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                         window_class.hInstance, nullptr);
}

bool icon_registered(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = platform::win32::TRAY_ICON_ID;
  data.uFlags = NIF_TIP;
  lstrcpyW(data.szTip, L"Orvanta");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::wstring item_text(HMENU menu, UINT position) {
  wchar_t buf[256] = {};
  GetMenuStringW(menu, position, buf, 256, MF_BYPOSITION);
  return buf;
}

TEST(TrayWin32, ThreeItemsShowIsDefaultLabelsFollowTheFlagAndTheIconGoesWithTheTray) {
  HWND owner = hidden_window();
  ASSERT_NE(owner, nullptr);
  bool tracking = true;
  std::vector<std::string> actions;
  platform::TrayMenu menu;
  menu.show_label = "show";
  menu.quit_label = "quit";
  menu.tracking_label = [&] { return std::string(tracking ? "stop" : "start"); };
  menu.on_show = [&] { actions.push_back("show"); };
  menu.on_toggle_tracking = [&] {
    actions.push_back("toggle");
    tracking = !tracking;
  };
  menu.on_quit = [&] { actions.push_back("quit"); };
  {
    platform::win32::Win32Tray tray(owner, menu);
    EXPECT_TRUE(icon_registered(owner));
    HMENU popup = tray.build_menu();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemCount(popup), 4);  // three items and a separator before the exit
    EXPECT_EQ(item_text(popup, 0), L"show");
    EXPECT_EQ(item_text(popup, 1), L"stop");
    EXPECT_EQ(item_text(popup, 3), L"quit");
    EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), platform::win32::TRAY_SHOW);
    DestroyMenu(popup);

    // A click on the item changes the flag; the label follows at once.
    EXPECT_TRUE(tray.handle_message(WM_COMMAND, platform::win32::TRAY_TOGGLE_TRACKING, 0));
    EXPECT_EQ(tray.tracking_label(), "start");
    // A change without the tray shows after a refresh.
    tracking = true;
    tray.refresh();
    popup = tray.build_menu();
    EXPECT_EQ(item_text(popup, 1), L"stop");
    DestroyMenu(popup);
    // A click on the icon runs the default item.
    EXPECT_TRUE(tray.handle_message(platform::win32::WM_TRAY_EVENT, 0, NIN_SELECT));
    EXPECT_TRUE(tray.handle_message(WM_COMMAND, platform::win32::TRAY_QUIT, 0));
    EXPECT_FALSE(tray.handle_message(WM_COMMAND, 999, 0));
    EXPECT_NO_THROW(tray.show_balloon("Orvanta", "\u062e\u0631\u0648\u062c\u06cc"));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"toggle", "show", "quit"}));
  EXPECT_FALSE(icon_registered(owner));
  DestroyWindow(owner);
}

// An alert's balloon: its texts as the fields hold them, a click on it
// answering its notification once, and the icon marked while a limit is passed.
TEST(TrayWin32, ABalloonsClickAnswersItsNoticeOnceAndTheIconTakesTheLimitsMark) {
  const std::string title = "\u0633\u0642\u0641 \u0632\u0645\u0627\u0646 \u067e\u0631 \u0634\u062f";  // سقف زمان پر شد
  auto [t, m] = platform::win32::balloon_texts(title, "\u00ab\u06af\u0641\u062a\u06af\u0648\u00bb \u06f3\u06f0");
  EXPECT_EQ(t, L"\u0633\u0642\u0641 \u0632\u0645\u0627\u0646 \u067e\u0631 \u0634\u062f");
  EXPECT_EQ(m, L"\u00ab\u06af\u0641\u062a\u06af\u0648\u00bb \u06f3\u06f0");
  // A long text of characters outside the BMP is cut whole, with "…".
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\U0001F600";
  std::tie(t, m) = platform::win32::balloon_texts(emoji, emoji);
  EXPECT_LE(t.size(), 63u);
  EXPECT_LE(m.size(), 255u);
  for (const std::wstring* text : {&t, &m}) {
    EXPECT_EQ(text->back(), L'\u2026');
    EXPECT_TRUE((*text)[text->size() - 2] >= 0xDC00 && (*text)[text->size() - 2] <= 0xDFFF);
  }

  HWND owner = hidden_window();
  ASSERT_NE(owner, nullptr);
  platform::TrayMenu menu;
  menu.tracking_label = [] { return std::string("stop"); };
  {
    platform::win32::Win32Tray tray(owner, menu);
    std::vector<std::string> answers;
    EXPECT_NO_THROW(tray.show_balloon(title, "m", [&](const std::string& a) { answers.push_back(a); }));
    EXPECT_TRUE(tray.handle_message(platform::win32::WM_TRAY_EVENT, 0, NIN_BALLOONUSERCLICK));
    EXPECT_TRUE(tray.handle_message(platform::win32::WM_TRAY_EVENT, 0, NIN_BALLOONUSERCLICK));
    EXPECT_EQ(answers, std::vector<std::string>{"default"});
    // A balloon that went by itself answers nothing later.
    EXPECT_NO_THROW(tray.show_balloon(title, "m", [&](const std::string& a) { answers.push_back(a); }));
    EXPECT_TRUE(tray.handle_message(platform::win32::WM_TRAY_EVENT, 0, NIN_BALLOONTIMEOUT));
    EXPECT_TRUE(tray.handle_message(platform::win32::WM_TRAY_EVENT, 0, NIN_BALLOONUSERCLICK));
    EXPECT_EQ(answers.size(), 1u);
    tray.set_alert(true);
    EXPECT_TRUE(icon_registered(owner));
    tray.set_alert(false);
    EXPECT_TRUE(icon_registered(owner));
  }
  EXPECT_FALSE(icon_registered(owner));
  DestroyWindow(owner);
}

// --- orvanta.exe -------------------------------------------------------------------------

int count_rows(const fs::path& db, const std::string& where) {
  sqlite3* conn = nullptr;
  int count = -1;
  if (sqlite3_open_v2(db.string().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT COUNT(*) FROM activities WHERE " + where;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return count;
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

HWND program_window(const Process& p) {
  HWND found = nullptr;
  win::wait_until(
      [&] {
        HWND w = FindWindowW(platform::win32::SHELL_WINDOW_CLASS, nullptr);
        DWORD pid = 0;
        if (w) GetWindowThreadProcessId(w, &pid);
        if (w && pid == p.id()) found = w;
        return found != nullptr;
      },
      30s);
  return found;
}

// A copy of orvanta.exe in a folder of its own (its data lives beside it),
// sampling every second, with the address recorder as its browser, and a
// window of another program in the foreground to track.
const std::wstring TITLE = L"Orvanta desktop tracked";

class Desktop : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    folder = dir / fs::path(u8"اورونتا");
    fs::create_directories(folder);
    for (const char* exe : {"orvanta.exe", "orvanta-test-open-url.exe"})
      fs::copy_file(win::programs_dir() / exe, folder / exe);
    fs::copy(win::programs_dir() / "resources", folder / "resources", fs::copy_options::recursive);
    std::ofstream(folder / "settings.json") << R"({"poll_interval": 1})";
    SetEnvironmentVariableW(L"ORVANTA_BROWSER", (folder / "orvanta-test-open-url.exe").c_str());
    window = std::make_unique<Process>(win::programs_dir() / "orvanta-test-window.exe", L"\"" + TITLE + L"\"");
    win::wait_until([&] { return (target = FindWindowW(L"OrvantaTestWindow", TITLE.c_str())) != nullptr; }, 20s);
    EXPECT_TRUE(win::wait_until([&] { return in_front(); }, 20s)) << "the test window did not come to the front";
    win::report_input();
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ORVANTA_BROWSER", nullptr);
    window.reset();
    TempDataDir::TearDown();
  }

  // Starts the program and waits until it tracks and opened its dashboard.
  std::unique_ptr<Process> start() {
    auto p = std::make_unique<Process>(folder / "orvanta.exe", L"--checkpoint-interval 1");
    EXPECT_TRUE(win::wait_until([&] { return !read_lines(urls()).empty(); }, 30s)) << "no dashboard was opened";
    std::tie(port, secret) = parse_open_url(read_lines(urls()).front());
    hwnd = program_window(*p);
    EXPECT_NE(hwnd, nullptr);
    return p;
  }
  fs::path urls() const { return folder / "opened-urls.txt"; }
  fs::path db() const { return folder / "orvanta.db"; }
  std::string api(const std::string& method, const std::string& args = "[]") const {
    return call(port, secret, method, args).body;
  }
  // Whether the test window is in front. The window manager brings it there
  // (the program's own window stays hidden), asked again every two seconds
  // while it is not: a request that comes before Wine has named the X window
  // finds none, and Wine's tray window takes the front when the program's
  // icon appears.
  bool in_front() {
    if (target && GetForegroundWindow() == target) return true;
    if (std::chrono::steady_clock::now() >= next_activation) {
      win::activate_window(TITLE);
      next_activation = std::chrono::steady_clock::now() + 2s;
    }
    return false;
  }
  // Waits until the tracker holds the test window open for two seconds (a
  // segment over a second is kept), other than the one that started at
  // `not_started_at`; gives its start.
  std::string tracked_open(const std::string& not_started_at = "") {
    std::optional<win::OpenSegment> open;
    const bool held = win::wait_until(
        [&] {
          in_front();
          open = win::read_open_segment(folder);
          return open && open->process_name == "orvanta-test-window.exe" && open->seconds >= 2 &&
                 open->started_at != not_started_at;
        },
        30s);
    EXPECT_TRUE(held) << "the test window was not tracked for two seconds; the tracker holds "
                      << (open ? open->process_name + " since " + open->started_at : std::string("nothing"));
    return held ? open->started_at : "";
  }
  // Waits until a segment of the foreground test window has been written.
  bool segment_written() const {
    return win::wait_until([&] { return count_rows(db(), "process_name = 'orvanta-test-window.exe'") > 0; }, 20s);
  }

  fs::path folder;
  std::unique_ptr<Process> window;
  HWND target = nullptr;  // the test window
  std::chrono::steady_clock::time_point next_activation;
  HWND hwnd = nullptr;
  std::uint16_t port = 0;
  std::string secret;
};

TEST_F(Desktop, TracksServesTheDashboardAndTheTrayItemsWork) {
  auto p = start();
  ASSERT_NE(port, 0);
  EXPECT_EQ(api("is_tracking"), "true");
  // Nothing but the launch's secret opens the door.
  EXPECT_EQ(call(port, std::string(64, '0'), "is_tracking").status, 403);
  const std::string first = tracked_open();

  // The tray's tracking item stops tracking; the open segment is written.
  PostMessageW(hwnd, WM_COMMAND, platform::win32::TRAY_TOGGLE_TRACKING, 0);
  EXPECT_TRUE(win::wait_until([&] { return api("is_tracking") == "false"; }, 10s));
  EXPECT_TRUE(segment_written());
  PostMessageW(hwnd, WM_COMMAND, platform::win32::TRAY_TOGGLE_TRACKING, 0);
  EXPECT_TRUE(win::wait_until([&] { return api("is_tracking") == "true"; }, 10s));

  // The show item opens the dashboard once more.
  PostMessageW(hwnd, WM_COMMAND, platform::win32::TRAY_SHOW, 0);
  EXPECT_TRUE(win::wait_until([&] { return read_lines(urls()).size() == 2; }, 10s));

  // Closing the window only hides it.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(p->running());

  const int before = count_rows(db(), "1");
  tracked_open(first);
  PostMessageW(hwnd, WM_COMMAND, platform::win32::TRAY_QUIT, 0);
  const auto code = p->wait(20s);
  ASSERT_TRUE(code) << "the tray's exit did not end the program";
  EXPECT_EQ(*code, 0u);
  EXPECT_GT(count_rows(db(), "1"), before) << "the exit did not write the open segment";
  EXPECT_EQ(call(port, secret, "is_tracking").status, 0) << "the dashboard is still served";
}

TEST_F(Desktop, SecondLaunchShowsTheRunningCopysDashboardAndEnds) {
  auto p = start();
  Process second(folder / "orvanta.exe", L"");
  const auto code = second.wait(20s);
  ASSERT_TRUE(code) << "the second launch did not end";
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(win::wait_until([&] { return read_lines(urls()).size() == 2; }, 10s));
  EXPECT_TRUE(p->running());
  EXPECT_EQ(read_lines(urls())[0], read_lines(urls())[1]) << "the same copy serves both";
}

TEST_F(Desktop, EndingTheSessionWritesTheOpenSegment) {
  auto p = start();
  tracked_open();
  const int before = count_rows(db(), "1");
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  // Windows may end the process once WM_ENDSESSION returns: the segment must
  // be written by then.
  DWORD_PTR result = 0;
  ASSERT_NE(SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 20000, &result), 0);
  EXPECT_GT(count_rows(db(), "1"), before);
  EXPECT_GT(count_rows(db(), "process_name = 'orvanta-test-window.exe'"), 0);
  const auto code = p->wait(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
}

TEST_F(Desktop, CtrlCWritesTheOpenSegmentAndEndsWithSuccess) {
  auto p = start();
  tracked_open();
  const int before = count_rows(db(), "1");
  // Wine turns SIGINT of the Unix process into Ctrl+C for the program's
  // console handlers, as Windows does for a console the program shares.
  ASSERT_EQ(win::signal_unix_process(dir.filename().string(), "orvanta.exe", "INT"), 1);
  const auto code = p->wait(20s);
  ASSERT_TRUE(code) << "Ctrl+C did not end the program";
  EXPECT_EQ(*code, 0u);
  EXPECT_GT(count_rows(db(), "1"), before);
  EXPECT_GT(count_rows(db(), "process_name = 'orvanta-test-window.exe'"), 0);
}

TEST_F(Desktop, DashboardInABrowserAddsATaskAndRefusesCallsWithoutTheSecret) {
  auto p = start();
  win::UnixFolder out;
  win::start_unix_program(L"/usr/bin/node " + win::quoted(widen(ORVANTA_SOURCE_DIR) + L"/tests/windows/dashboard_browser.mjs") +
                          L" " + widen(read_lines(urls()).front()) + L" " + win::quoted(widen(out.unix_path) + L"/result.json"));
  const fs::path result = out.windows_path / "result.json";
  ASSERT_TRUE(win::wait_until([&] { return fs::exists(result) && fs::file_size(result) > 0; }, 120s))
      << "the browser gave no result";
  std::ifstream in(result);
  const json r = json::parse(in, nullptr, false);
  ASSERT_TRUE(r.is_object());
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["path"], "/index.html");
  EXPECT_EQ(r["tracking"], "on");
  EXPECT_EQ(r["without_secret"], 403);
  EXPECT_EQ(r["page_errors"], json::array());
  EXPECT_NE(api("get_tasks").find("\u062a\u0633\u06a9 \u0627\u0632 \u0645\u0631\u0648\u0631\u06af\u0631"),
            std::string::npos);
}

}  // namespace
}  // namespace orvanta::testing
