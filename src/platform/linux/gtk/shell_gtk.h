// The desktop shell on GTK: one GtkApplication (a second launch only brings
// the running copy's window forward), the window holding the WebKitGTK web
// view, the native save dialog, notifications and the AppIndicator tray.
#pragma once

#include <functional>

namespace orvanta::platform::gtk {

// Queues work on the default main context: it runs on the thread that runs
// the window's loop, never on the caller's, and not at all once the loop has
// ended. (g_main_context_invoke would run it on a worker thread whenever no
// loop holds the context, e.g. while the program is ending.)
void run_on_main(std::function<void()> work);

}  // namespace orvanta::platform::gtk
