// orvanta: the desktop program, with the dashboard window and the tray icon.
#include "app/desktop.h"

int main(int argc, char** argv) {
  return orvanta::app::run_desktop(orvanta::platform::make_shell(), argc, argv);
}
