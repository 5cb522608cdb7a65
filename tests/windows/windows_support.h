// Helpers for the Windows-only tests: UTF-16 texts, the Unix side of Wine
// (programs and folders), and processes started for a test.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvanta::testing::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// A fresh folder under the Unix /tmp, seen from Windows through drive Z:.
struct UnixFolder {
  UnixFolder();
  ~UnixFolder();
  UnixFolder(const UnixFolder&) = delete;
  UnixFolder& operator=(const UnixFolder&) = delete;
  std::string unix_path;             // /tmp/orvanta-win-...
  std::filesystem::path windows_path;  // Z:\tmp\orvanta-win-...
};

// One argument of a command line for start_unix_program, kept whole when it
// holds spaces (a source folder such as "/root/my projects").
inline std::wstring quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Starts a Linux program (Wine runs Unix executables given by their Unix
// path). Such a start gives no handle to wait on; the program must end by
// itself.
void start_unix_program(const std::wstring& command_line);

// Asks the window manager to bring the X window of that exact title to the
// front (xdotool). It finds none while Wine has not named the window yet, so
// callers ask again until the window is there.
void activate_window(const std::wstring& title);

// Sends a Unix signal ("INT", "TERM") to the Wine process whose command line
// holds `marker` and `program`; gives the number of such processes (it is
// signalled only when there is one), -1 when no answer came.
int signal_unix_process(const std::string& marker, const std::string& program, const std::string& signal);

// Says on stderr that a step was repeated under Wine, and adds the line to
// the Windows stage's list of repeats (ORVANTA_WINE_REPORT, a Unix path),
// which the stage prints at its end.
void note_repeat(const std::string& line);

// Reports input to the session now (a mouse move by nothing). The tracker
// counts minutes without input as time away, and Wine's headless desktop
// gets no input of its own: a test that tracks calls this first.
void report_input();

// Calls `done` until it is true or the time is up; true when it became true.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The open segment a tracker keeping its data in `folder` saved last (its
// tracker-checkpoint.json; a tracker started with `--checkpoint-interval 1`
// saves it after every sample), or nothing while there is none.
struct OpenSegment {
  std::string process_name;
  std::string started_at;
  std::int64_t seconds = 0;
};
std::optional<OpenSegment> read_open_segment(const std::filesystem::path& folder);

// A program started for the test. The handle is kept open, so its process id
// cannot be given to another process while the test looks at it; a program
// still running at the end is ended.
class Process {
 public:
  Process(const std::filesystem::path& program, const std::wstring& arguments, DWORD flags = 0);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  DWORD id() const { return info_.dwProcessId; }
  HANDLE handle() const { return info_.hProcess; }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or nullopt while it runs on after `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const;

 private:
  PROCESS_INFORMATION info_{};
};

// The folder of the test programs and the shipped resources.
std::filesystem::path programs_dir();

}  // namespace orvanta::testing::win
