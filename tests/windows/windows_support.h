// Helpers for the Windows-only tests: UTF-16 texts, the Unix side of Wine
// (programs and folders), and processes started for a test.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// Starts a Linux program (Wine runs Unix executables given by their Unix
// path). Such a start gives no handle to wait on; the program must end by
// itself.
void start_unix_program(const std::wstring& command_line);

// Calls `done` until it is true or the time is up; true when it became true.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The folder of the test programs and the shipped resources.
std::filesystem::path programs_dir();

}  // namespace orvanta::testing::win
