// Ending a thread that runs a GLib main loop on a context of its own.
#pragma once

#include <gio/gio.h>

#include <thread>

namespace orvanta::platform {

// Quits `loop` from inside it (a quit sent before the thread has entered
// the loop would be lost) and waits for `thread` to end.
inline void quit_loop_and_join(GMainContext* context, GMainLoop* loop, std::thread& thread) {
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  g_source_attach(quit, context);
  g_source_unref(quit);
  if (thread.joinable()) thread.join();
}

}  // namespace orvanta::platform
