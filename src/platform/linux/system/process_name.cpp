#include "platform/linux/system/process_name.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/linux/window_sources/app_id.h"
#include "platform.h"
#include "text.h"

namespace orvanta::platform {

namespace {

// Converts the file name of /proc/PID/exe's target: the kernel appends
// " (deleted)" when the executable was replaced or removed after it started.
std::string executable_file_name(std::string target) {
  constexpr std::string_view deleted = " (deleted)";
  if (target.size() > deleted.size() && target.ends_with(deleted)) {
    target.resize(target.size() - deleted.size());
  }
  return std::filesystem::path(target).filename().string();
}

}  // namespace

std::string process_name(unsigned long pid) {
  if (pid == 0 || pid > 0x7fffffffUL) return std::string(UNKNOWN_PROCESS);
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // File names are bytes; kept valid UTF-8 like the titles, so the name
  // reads back the same from the database, a checkpoint and the page.
  if (!ec) return text::utf16_to_utf8(text::utf8_to_utf16(executable_file_name(target.string())));
  // Gone (or a zombie, or a kernel thread) and not ours to look at.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::no_such_process ||
      ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return std::string(UNKNOWN_PROCESS);
  }
  throw std::system_error(ec, "cannot read the executable of process " + std::to_string(pid));
}

std::string window_program(unsigned long pid, const std::string& app_id, const std::string& fallback_id) {
  if (pid != 0) return process_name(pid);
  return program_from_app_id(app_id.empty() ? fallback_id : app_id);
}

}  // namespace orvanta::platform
