// The program name a Wayland window's app id stands for.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::platform {

// Protocols that list windows without their process id give the app id the
// program chose (mostly its desktop file's name). The name recorded for it:
//  - a reverse-DNS id (three or more dot-separated parts, the first made of
//    letters only) gives its last part: org.gnome.TextEditor -> texteditor,
//    com.visualstudio.code -> code; when the last part is a generic word
//    (desktop, app, application, client, gui), the part before it:
//    org.telegram.desktop -> telegram, org.gnome.Nautilus.desktop -> nautilus;
//  - another id is kept whole, less a trailing ".desktop" (kitty.desktop ->
//    kitty);
//  - surrounding spaces go and ASCII letters are lower-cased, so the common
//    cases match the executable names recorded elsewhere (firefox, code,
//    foot); text that is not valid UTF-8 keeps U+FFFD for the bad bytes;
//  - an empty id gives UNKNOWN_PROCESS.
std::string program_from_app_id(std::string_view app_id);

}  // namespace orvanta::platform
