// The program name recorded for a Wayland window, from its app id alone.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "platform/linux/window_sources/app_id.h"

namespace orvanta::platform {
namespace {

TEST(ProgramFromAppId, NamesTheProgramAsTheExecutableWouldBeNamed) {
  const std::string unknown(UNKNOWN_PROCESS);
  struct Case {
    std::string app_id;
    std::string program;
  } cases[] = {
      // Plain ids: lower-cased, otherwise kept whole.
      {"foot", "foot"},
      {"Alacritty", "alacritty"},
      {"firefox-esr", "firefox-esr"},
      {"python3.11", "python3.11"},  // two parts, or a first part with digits: not reverse-DNS
      {"steam_app_620", "steam_app_620"},
      // Reverse-DNS ids: the last part, or the one before a generic last part.
      {"org.gnome.TextEditor", "texteditor"},
      {"com.visualstudio.code", "code"},
      {"org.mozilla.firefox", "firefox"},
      {"io.github.celluloid_player.Celluloid", "celluloid"},
      {"org.telegram.desktop", "telegram"},
      {"com.example.Notes.App", "notes"},
      {"v2.ray.client", "v2.ray.client"},  // first part not all letters
      {"org..empty", "org..empty"},        // an empty part: not a reverse-DNS id
      // A desktop file's name and surrounding space.
      {"org.gnome.Nautilus.desktop", "nautilus"},
      {"  kitty.DESKTOP \n", "kitty"},
      // Only ASCII is lower-cased; bad bytes become U+FFFD.
      {"Ünï", "Ünï"},
      {"ab\xff", "ab\xef\xbf\xbd"},
      // Nothing to go by.
      {"", unknown},
      {"   ", unknown},
      {".desktop", ".desktop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_from_app_id(c.app_id), c.program) << "app id: \"" << c.app_id << '"';
  }
}

}  // namespace
}  // namespace orvanta::platform
