// orvanta: the desktop program, with the dashboard window and the tray icon.
#include "main.h"

int main(int argc, char** argv) {
  // Never destroyed: a bridge call still running on a worker when the
  // program ends may still ask the shell for a dialog or a notification.
  orvanta::platform::Shell* shell = orvanta::platform::make_shell().release();
  return orvanta::app::run_desktop(*shell, argc, argv);
}
