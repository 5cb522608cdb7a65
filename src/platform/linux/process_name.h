// The program name recorded for a process: the file name of its executable.
#pragma once

#include <string>

namespace orvanta::platform {

// The file name of /proc/PID/exe's target, valid UTF-8 (less the kernel's
// " (deleted)" for a replaced executable); UNKNOWN_PROCESS when the process
// is gone, a kernel thread or not ours to look at, or the pid is out of
// range. Throws std::system_error on any other failure.
std::string process_name(unsigned long pid);

}  // namespace orvanta::platform
