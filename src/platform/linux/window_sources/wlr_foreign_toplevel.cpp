// The message tables libwayland needs to marshal requests and demarshal
// events of the foreign-toplevel protocol. A signature lists the arguments
// in order (s string, o object, n new object, a array, i int, u uint; a
// leading number is the version that added the message, "?" allows null);
// `types` gives, per argument, the interface of an object or new object.
#include "platform/linux/window_sources/wlr_foreign_toplevel.h"

#include <wayland-client-protocol.h>

namespace orvanta::platform::wlr {

namespace {

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface* new_handle_types[] = {&foreign_toplevel_handle_interface};
const wl_interface* seat_types[] = {&wl_seat_interface};
const wl_interface* output_types[] = {&wl_output_interface};
const wl_interface* rectangle_types[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* parent_types[] = {&foreign_toplevel_handle_interface};

const wl_message manager_requests[] = {
    {"stop", "", no_types},
};
const wl_message manager_events[] = {
    {"toplevel", "n", new_handle_types},
    {"finished", "", no_types},
};

const wl_message handle_requests[] = {
    {"set_maximized", "", no_types},
    {"unset_maximized", "", no_types},
    {"set_minimized", "", no_types},
    {"unset_minimized", "", no_types},
    {"activate", "o", seat_types},
    {"close", "", no_types},
    {"set_rectangle", "oiiii", rectangle_types},
    {"destroy", "", no_types},
    {"set_fullscreen", "2?o", output_types},
    {"unset_fullscreen", "2", no_types},
};
const wl_message handle_events[] = {
    {"title", "s", no_types},
    {"app_id", "s", no_types},
    {"output_enter", "o", output_types},
    {"output_leave", "o", output_types},
    {"state", "a", no_types},
    {"done", "", no_types},
    {"closed", "", no_types},
    {"parent", "3?o", parent_types},
};

}  // namespace

const wl_interface foreign_toplevel_manager_interface = {
    "zwlr_foreign_toplevel_manager_v1", 3, 1, manager_requests, 2, manager_events,
};

const wl_interface foreign_toplevel_handle_interface = {
    "zwlr_foreign_toplevel_handle_v1", 3, 10, handle_requests, 8, handle_events,
};

}  // namespace orvanta::platform::wlr
