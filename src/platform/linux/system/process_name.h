// The program name recorded for a process: the file name of its executable.
#pragma once

#include <string>

namespace orvanta::platform {

// The file name of /proc/PID/exe's target, valid UTF-8 (less the kernel's
// " (deleted)" for a replaced executable); UNKNOWN_PROCESS when the pid is 0
// or out of range, or the process is gone (or a zombie, or a kernel thread)
// or not ours to look at. Throws std::system_error on any other failure.
std::string process_name(unsigned long pid);

// The program of a window a desktop reports: its process when the desktop
// gives a pid, else the name derived from its app id, or from `fallback_id`
// (a window class) when the app id is empty.
std::string window_program(unsigned long pid, const std::string& app_id, const std::string& fallback_id);

}  // namespace orvanta::platform
