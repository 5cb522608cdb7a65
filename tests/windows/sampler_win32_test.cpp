// The Win32 sampler with real windows of other processes, brought to the
// front by the window manager (xdotool under openbox, run under
// scripts/with-desktop.sh), and the tracker program ended from its console.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <thread>
#include <vector>

#include "core.h"
#include "platform.h"
#include "platform/windows/sampler_win32.h"
#include "test_support.h"
#include "windows/windows_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win::narrow;
using win::widen;

const std::string UNKNOWN(core::UNKNOWN_PROCESS);

using win::Process;

// The top-level window with this title that belongs to `owner`.
HWND window_of(const Process& owner, const std::wstring& title) {
  HWND found = nullptr;
  win::wait_until(
      [&] {
        HWND w = FindWindowW(L"OrvantaTestWindow", title.c_str());
        DWORD pid = 0;
        if (w) GetWindowThreadProcessId(w, &pid);
        if (w && pid == owner.id() && owner.running()) found = w;
        return found != nullptr;
      },
      20s);
  return found;
}

// Asks the window manager to activate the X window with this exact title.
void activate(const std::string& title) { win::activate_window(widen(title)); }

// Samples until the foreground window carries `title` (or the time is up).
// The activation is asked for again every two seconds: a request that
// reaches the window manager before Wine has named the X window finds none.
platform::WindowSample sample_until_title(platform::Sampler& sampler, const std::string& title) {
  platform::WindowSample s;
  auto next_activation = std::chrono::steady_clock::now() + 2s;
  win::wait_until(
      [&] {
        s = sampler.sample();
        if (s.window_title == title) return true;
        if (std::chrono::steady_clock::now() >= next_activation) {
          activate(title);
          next_activation += 2s;
        }
        return false;
      },
      20s);
  return s;
}

class Win32Windows : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under scripts/with-desktop.sh)";
    window_program = win::programs_dir() / "orvanta-test-window.exe";
    // The second program under a Persian file name, in a folder with one.
    const fs::path folder = dir / fs::path(u8"برنامه‌ها");
    fs::create_directories(folder);
    persian_program = folder / fs::path(u8"ویرایشگر.exe");
    fs::copy_file(window_program, persian_program);
  }
  fs::path window_program;
  fs::path persian_program;
};

TEST_F(Win32Windows, ForegroundWindowsOfTwoProcessesGiveTheirProgramAndTitle) {
  const std::string title_a = "Orvanta sample A";
  const std::string title_b = "سند تازه \u2014 ویرایشگر\u200cها";
  Process a(window_program, L"\"" + widen(title_a) + L"\"");
  Process b(persian_program, L"\"" + widen(title_b) + L"\"");
  ASSERT_NE(window_of(a, widen(title_a)), nullptr);
  ASSERT_NE(window_of(b, widen(title_b)), nullptr);
  auto sampler = platform::make_sampler();

  activate(title_a);
  platform::WindowSample s = sample_until_title(*sampler, title_a);
  EXPECT_EQ(s.process_name, "orvanta-test-window.exe");
  EXPECT_EQ(s.window_title, title_a);

  activate(title_b);
  s = sample_until_title(*sampler, title_b);
  EXPECT_EQ(s.process_name, "ویرایشگر.exe");
  EXPECT_EQ(s.window_title, title_b);

  activate(title_a);
  s = sample_until_title(*sampler, title_a);
  EXPECT_EQ(s.process_name, "orvanta-test-window.exe");
}

TEST_F(Win32Windows, ProcessThatHasEndedIsUnknown) {
  FILETIME created{}, ended{}, kernel{}, user{};
  DWORD pid = 0;
  {
    Process p(window_program, L"\"Orvanta short-lived\"");
    ASSERT_NE(window_of(p, L"Orvanta short-lived"), nullptr);
    EXPECT_EQ(platform::win32::process_file_name(p.id()), "orvanta-test-window.exe");
    pid = p.id();
    TerminateProcess(p.handle(), 0);
    ASSERT_TRUE(p.wait(10s));
    // Ended but still held open here: no program any more.
    EXPECT_EQ(platform::win32::process_file_name(pid), UNKNOWN);
    GetProcessTimes(p.handle(), &created, &ended, &kernel, &user);
  }
  // Released: the id may now name another process; only one started after
  // ours ended may answer with a name.
  const std::string name = platform::win32::process_file_name(pid);
  if (name != UNKNOWN) {
    HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(other, nullptr) << name;
    FILETIME other_created{}, x{}, y{}, z{};
    GetProcessTimes(other, &other_created, &x, &y, &z);
    CloseHandle(other);
    EXPECT_GE(CompareFileTime(&other_created, &ended), 0) << name;
  }
}

// --- The tracker program and its console --------------------------------------

// Rows of the activities table as "process|title|duration>0".
std::vector<std::string> activity_rows(const fs::path& db) {
  std::vector<std::string> rows;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.string().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT process_name, window_title, duration_seconds FROM activities ORDER BY id", -1,
                         &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "|" +
                     (sqlite3_column_int64(st, 2) > 0 ? "positive" : "zero"));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return rows;
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct ConsoleEnd {
  const char* name;
  DWORD event;
};

class TrackerConsole : public Win32Windows, public ::testing::WithParamInterface<ConsoleEnd> {};

TEST_P(TrackerConsole, EndingFromTheConsoleWritesTheOpenSegmentAndExitsWithSuccess) {
  // The tracker keeps its data beside its executable: a copy in a folder of its own.
  const fs::path folder = dir / fs::path(u8"ردیاب");
  fs::create_directories(folder);
  const fs::path tracker = folder / "orvanta-tracker.exe";
  fs::copy_file(win::programs_dir() / "orvanta-tracker.exe", tracker);
  fs::copy(win::programs_dir() / "resources", folder / "resources", fs::copy_options::recursive);

  const std::string title = std::string("Orvanta tracked ") + GetParam().name;
  Process window(window_program, L"\"" + widen(title) + L"\"");
  ASSERT_NE(window_of(window, widen(title)), nullptr);
  auto sampler = platform::make_sampler();
  activate(title);
  ASSERT_EQ(sample_until_title(*sampler, title).window_title, title);
  win::report_input();

  // The tracker shares this console, in a process group of its own so the
  // event reaches it alone.
  if (!GetConsoleWindow() && !AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  SetConsoleCtrlHandler(nullptr, TRUE);
  Process p(tracker, L"--interval 1 --checkpoint-interval 1", CREATE_NEW_PROCESS_GROUP);
  // A segment needs more than a second to be kept.
  ASSERT_TRUE(win::wait_until(
      [&] {
        const auto open = win::read_open_segment(folder);
        return open && open->process_name == "orvanta-test-window.exe" && open->seconds >= 2;
      },
      30s))
      << "the tracker did not hold the window for two seconds";
  ASSERT_TRUE(p.running());
  if (!GenerateConsoleCtrlEvent(GetParam().event, p.id())) {
    // Wine refuses console events for a console without a window of its own;
    // it does turn SIGINT of the Unix process into Ctrl+C for the program's
    // handlers, so Ctrl+C is sent that way (Ctrl+Break has no such path).
    const DWORD error = GetLastError();
    ASSERT_TRUE(under_wine()) << error;
    if (GetParam().event != CTRL_C_EVENT) GTEST_SKIP() << "Wine cannot send Ctrl+Break to another process group";
    ASSERT_EQ(win::signal_unix_process(dir.filename().string(), "orvanta-tracker.exe", "INT"), 1)
        << "the tracker's Unix process was not found by its command line";
  }
  const std::optional<DWORD> code = p.wait(20s);
  SetConsoleCtrlHandler(nullptr, FALSE);
  ASSERT_TRUE(code) << "the tracker did not end";
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(activity_rows(folder / "orvanta.db"),
            std::vector<std::string>{"orvanta-test-window.exe|" + title + "|positive"});
}

INSTANTIATE_TEST_SUITE_P(Events, TrackerConsole,
                         ::testing::Values(ConsoleEnd{"CtrlBreak", CTRL_BREAK_EVENT}, ConsoleEnd{"CtrlC", CTRL_C_EVENT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta::testing
