// The wire description of wlroots' foreign-toplevel management protocol
// (version 3): the list of open windows with their title, app id and state,
// which taskbars use. No Debian package ships its XML, so the two interfaces
// are declared here by hand from the protocol's documentation.
#pragma once

#include <wayland-client-core.h>

#include <cstdint>

namespace orvanta::platform::wlr {

extern const wl_interface foreign_toplevel_manager_interface;  // zwlr_foreign_toplevel_manager_v1
extern const wl_interface foreign_toplevel_handle_interface;   // zwlr_foreign_toplevel_handle_v1

inline constexpr std::uint32_t MANAGER_VERSION = 3;

// zwlr_foreign_toplevel_manager_v1
namespace manager {
inline constexpr std::uint32_t REQUEST_STOP = 0;
inline constexpr std::uint32_t EVENT_TOPLEVEL = 0;  // new_id handle
inline constexpr std::uint32_t EVENT_FINISHED = 1;
}  // namespace manager

// zwlr_foreign_toplevel_handle_v1
namespace handle {
inline constexpr std::uint32_t REQUEST_DESTROY = 7;
inline constexpr std::uint32_t EVENT_TITLE = 0;   // string
inline constexpr std::uint32_t EVENT_APP_ID = 1;  // string
inline constexpr std::uint32_t EVENT_STATE = 4;   // array of uint32 states
inline constexpr std::uint32_t EVENT_DONE = 5;    // the events before it apply together
inline constexpr std::uint32_t EVENT_CLOSED = 6;  // no events after it; destroy the handle
inline constexpr std::uint32_t STATE_ACTIVATED = 2;
}  // namespace handle

}  // namespace orvanta::platform::wlr
