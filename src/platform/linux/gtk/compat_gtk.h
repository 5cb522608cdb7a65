// Version differences of GLib/GTK/WebKitGTK, kept in one place.
#pragma once

#include <gio/gio.h>

#if GLIB_CHECK_VERSION(2, 74, 0)
#define ORVANTA_APPLICATION_FLAGS G_APPLICATION_DEFAULT_FLAGS
#else
#define ORVANTA_APPLICATION_FLAGS G_APPLICATION_FLAGS_NONE
#endif
