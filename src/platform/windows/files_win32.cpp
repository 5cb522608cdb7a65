// Whole-file reads and durable, atomic file replacement on Windows, by
// UTF-16 path.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common.h"
#include "platform.h"
#include "platform/windows/win32_text.h"

namespace orvanta {

namespace {

using namespace std::chrono_literals;

bool is_busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD error) {
  throw std::runtime_error(what + " " + path.string() + ": " +
                           std::system_category().message(static_cast<int>(error)));
}

}  // namespace

// Windows refuses to open a file for a moment while another thread or
// program replaces it; the reader waits that moment out. Delete sharing lets
// a writer replace the file while it is being read (this reader keeps the
// old, complete content).
std::string read_file(const std::filesystem::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  HANDLE file;
  while ((file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (!is_busy(error) || std::chrono::steady_clock::now() >= give_up)
      throw std::runtime_error("cannot open " + path.string() + " for reading: " +
                               std::system_category().message(static_cast<int>(error)));
    std::this_thread::sleep_for(5ms);
  }
  std::string content;
  char buffer[1 << 16];
  DWORD got = 0;
  BOOL ok;
  while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) content.append(buffer, got);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(file);
  if (!ok) fail("cannot read", path, error);
  return content;
}

namespace platform {

// Flushed before it replaces the target, so a power cut leaves either the
// old or the new content.
void write_file_durably(const std::filesystem::path& temp, const std::filesystem::path&,
                        const ContentProducer& produce) {
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", temp, ::GetLastError());
  try {
    produce([&](std::string_view piece) {
      while (!piece.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, piece.data(), chunk, &written, nullptr)) fail("cannot write", temp, ::GetLastError());
        piece.remove_prefix(written);
      }
    });
    if (!::FlushFileBuffers(file)) fail("cannot write", temp, ::GetLastError());
  } catch (...) {
    ::CloseHandle(file);
    throw;
  }
  ::CloseHandle(file);
}

// Windows refuses to replace a file while another program (or thread) has it
// open without delete sharing, as every plain reader does; such a reader is
// done within moments, so the replacement is retried for a short while.
void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    if (!is_busy(error) || std::chrono::steady_clock::now() >= give_up) fail("cannot replace", target, error);
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace platform

}  // namespace orvanta
