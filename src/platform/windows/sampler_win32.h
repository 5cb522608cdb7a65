// The Win32 sampler's process lookup, for the Windows tests.
#pragma once

#include <string>

#include "platform/windows/win32_text.h"

namespace orvanta::platform::win32 {

// The file name (with extension) of the executable image of process `pid`,
// or "ناشناخته" when that process is gone or may not be inspected.
std::string process_file_name(DWORD pid);

}  // namespace orvanta::platform::win32
