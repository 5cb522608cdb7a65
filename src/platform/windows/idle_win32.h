// The arithmetic of the Windows idle source, open to its tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvanta::platform::win32 {

// Milliseconds from the 32-bit tick `last_input` to the tick `now`, correct
// across the wrap of the tick count.
std::chrono::milliseconds ticks_since(std::uint32_t now, std::uint32_t last_input);

}  // namespace orvanta::platform::win32
