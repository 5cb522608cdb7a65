#include "windows_support.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanta::testing::win {

namespace fs = std::filesystem;

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

UnixFolder::UnixFolder() {
  std::random_device rd;
  const std::string name = "orvanta-win-" + std::to_string(rd()) + std::to_string(rd());
  unix_path = "/tmp/" + name;
  windows_path = fs::path(L"Z:\\tmp") / name;
  fs::create_directories(windows_path);
}

UnixFolder::~UnixFolder() {
  std::error_code ec;
  fs::remove_all(windows_path, ec);
}

void start_unix_program(const std::wstring& command_line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> cmd(command_line.begin(), command_line.end());
  cmd.push_back(L'\0');
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start " + narrow(command_line));
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
}

void activate_window(const std::wstring& title) {
  start_unix_program(L"/usr/bin/xdotool search --name \"^" + title + L"$\" windowactivate");
}

int signal_unix_process(const std::string& marker, const std::string& program, const std::string& signal) {
  UnixFolder folder;
  start_unix_program(L"/usr/bin/python3 " + quoted(widen(ORVANTA_SOURCE_DIR) + L"/tests/windows/signal_program.py") +
                     L" " + widen(marker) + L" " + widen(program) + L" " + widen(signal) + L" " +
                     quoted(widen(folder.unix_path) + L"/result"));
  const fs::path result = folder.windows_path / "result";
  if (!wait_until([&] { return fs::exists(result); }, std::chrono::seconds(20))) return -1;
  std::ifstream in(result);
  int count = -1;
  in >> count;
  return count;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void note_repeat(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  wchar_t report[4096];
  const DWORD n = GetEnvironmentVariableW(L"ORVANTA_WINE_REPORT", report, 4096);
  if (n == 0 || n >= 4096) return;
  std::ofstream(fs::path(L"Z:" + std::wstring(report, n)), std::ios::app) << line << "\n";
}

std::optional<OpenSegment> read_open_segment(const fs::path& folder) {
  std::ifstream in(folder / "tracker-checkpoint.json");
  // A file not there yet reads as nothing; the tracker replaces it whole.
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("process_name")) return std::nullopt;
  return OpenSegment{j.value("process_name", ""), j.value("started_at", ""), j.value("duration_seconds", std::int64_t{0})};
}

Process::Process(const fs::path& program, const std::wstring& arguments, DWORD flags) {
  std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
  std::vector<wchar_t> cmd(command.begin(), command.end());
  cmd.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  const std::wstring folder = program.parent_path().wstring();
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, folder.c_str(), &si,
                      &info_))
    throw std::runtime_error("cannot start " + program.string());
  CloseHandle(info_.hThread);
}

Process::~Process() {
  if (running()) TerminateProcess(info_.hProcess, 1);
  WaitForSingleObject(info_.hProcess, 10000);
  CloseHandle(info_.hProcess);
}

std::optional<DWORD> Process::wait(std::chrono::milliseconds limit) const {
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

fs::path programs_dir() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return fs::path(std::wstring(buf, n)).parent_path();
}

void report_input() {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = MOUSEEVENTF_MOVE;
  SendInput(1, &input, sizeof input);
}

}  // namespace orvanta::testing::win
