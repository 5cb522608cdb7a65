// Start with login: the autostart contract (an XDG autostart entry on Linux,
// the Run key on Windows). Turning it on writes one entry that starts the
// running executable, turning it off removes it, and turning off what is
// not on is no error. What only one OS has is marked below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "platform.h"
#include "settings.h"
#include "test_support.h"
#ifdef _WIN32
#include "windows/windows_support.h"
#endif

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value "Orvanta" under the current user's Run key (a plain string), or
// nullopt when there is none.
std::optional<std::string> entry_command() {
  wchar_t data[4096];
  DWORD size = sizeof data;
  DWORD type = 0;
  const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta", RRF_RT_ANY, &type, data, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  EXPECT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return win::narrow(data);
}

// The Run key of the test's Wine prefix, without the value before and after.
class AutostartTest : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta");
  }
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta");
    TempDataDir::TearDown();
  }
};
#else
// The test's own configuration folder (with a space in its name).
class AutostartTest : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    config = dir / "my config";
    env.emplace("XDG_CONFIG_HOME", config.string());
  }
  fs::path config;
  std::optional<ScopedEnv> env;
};

fs::path entry_file() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "orvanta.desktop"; }

// The Exec value of the autostart entry, or nullopt when there is none.
std::optional<std::string> entry_command() {
  if (!fs::exists(entry_file())) return std::nullopt;
  std::istringstream lines(read_file(entry_file()));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Exec=")) return line.substr(5);
  return "";
}
#endif

// The running executable by its full path in double quotes (a build folder
// whose path needs no escaping in a desktop file).
std::string running_executable_quoted() { return "\"" + path_text(paths::executable_path()) + "\""; }

// --- One table of switch sequences ------------------------------------------------

struct Sequence {
  const char* label;
  std::vector<bool> steps;
  bool entry_after;
};

// Test names show the label, not the bytes.
void PrintTo(const Sequence& s, std::ostream* out) { *out << s.label; }

class AutostartSequence : public AutostartTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(AutostartSequence, LeavesTheEntryOfTheLastStep) {
  for (const bool on : GetParam().steps) EXPECT_NO_THROW(platform::make_autostart()->set_enabled(on)) << on;
  if (GetParam().entry_after) {
    EXPECT_EQ(entry_command(), running_executable_quoted());
  } else {
    EXPECT_EQ(entry_command(), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutostartSequence,
                         ::testing::Values(Sequence{"On", {true}, true}, Sequence{"OnTwice", {true, true}, true},
                                           Sequence{"OnThenOff", {true, false}, false},
                                           Sequence{"OffWithoutAnEntry", {false}, false},
                                           Sequence{"OffTwice", {true, false, false}, false},
                                           Sequence{"OffThenOnAgain", {true, false, true}, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- The switch in the settings ----------------------------------------------------

TEST_F(AutostartTest, SettingWritesTheEntryRemovesItAndOffAgainIsNoError) {
  settings::set_run_on_startup(json(1));
  EXPECT_EQ(entry_command(), running_executable_quoted());
  EXPECT_EQ(json::parse(read_file(dir / "settings.json"))["run_on_startup"], true);

  settings::set_run_on_startup(json(""));
  EXPECT_EQ(entry_command(), std::nullopt);
  EXPECT_EQ(settings::load_settings()["run_on_startup"], json(false));

  EXPECT_NO_THROW(settings::set_run_on_startup(json(0)));
  EXPECT_EQ(entry_command(), std::nullopt);
  EXPECT_EQ(json::parse(read_file(dir / "settings.json"))["run_on_startup"], false);
}

#ifdef _WIN32
// --- Windows only: the exact Run value ---------------------------------------------

TEST_F(AutostartTest, WindowsRunValueIsTheQuotedFullPathOfTheTestProgram) {
  platform::make_autostart()->set_enabled(true);
  EXPECT_EQ(entry_command(),
            win::narrow(L"\"" + (win::programs_dir() / "platform_user_tests.exe").wstring() + L"\""));
}
#else
// --- Linux only: the desktop file's text and where it goes ------------------------

// Run in a copy of this binary whose folder name needs every kind of quoting,
// with the configuration folder its parent gives it.
class AutostartChild : public TempDataDir {};

TEST_F(AutostartChild, DISABLED_TurnsStartWithLoginOn) {
  platform::make_autostart()->set_enabled(true);
  child_done();
}

TEST_F(AutostartTest, LinuxEntryStartsTheRunningExecutableByItsEscapedQuotedPath) {
  const fs::path folder = dir / "app dir \"q\" $HOME `x` back\\slash 100%";
  fs::create_directories(folder);
  const fs::path exe = folder / "orvanta";
  fs::copy_file(paths::executable_path(), exe);
  fs::permissions(exe, fs::perms::owner_all);
  expect_child_passes("AutostartChild.DISABLED_TurnsStartWithLoginOn", {{"XDG_CONFIG_HOME", config.string()}},
                      exe);
  EXPECT_EQ(read_file(entry_file()), "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Orvanta\n"
                                 "Exec=\"" + dir.string() +
                                     "/app dir \\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\` back\\\\\\\\slash 100%%/orvanta\"\n"
                                     "Terminal=false\n"
                                     "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(AutostartTest, LinuxSettingsFileIsSavedBeforeTheEntryAndAnEntryFailureReachesTheCaller) {
  std::ofstream(dir / "not a folder") << "x";
  ScopedEnv blocked("XDG_CONFIG_HOME", (dir / "not a folder").string());
  EXPECT_ANY_THROW(settings::set_run_on_startup(true));
  EXPECT_EQ(json::parse(read_file(dir / "settings.json"))["run_on_startup"], true);
}

TEST_F(AutostartTest, LinuxWithoutXdgConfigHomeTheEntryGoesUnderHomeConfig) {
  env.reset();
  ScopedEnv unset_config("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", (dir / "home").string());
  platform::make_autostart()->set_enabled(true);
  EXPECT_TRUE(fs::exists(dir / "home" / ".config" / "autostart" / "orvanta.desktop"));
}
#endif

}  // namespace
}  // namespace orvanta::testing
