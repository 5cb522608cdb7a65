// Installing the shipped GNOME Shell extension for one user: the script
// that the running shell can load, and metadata that names the folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/window_sources/gnome_focus.h"
#include "test_support.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class GnomeExtensionTest : public testing::TempDataDir {
 protected:
  const fs::path shipped = testing::build_dir() / "resources" / "gnome-shell" / GNOME_EXTENSION_UUID;
};

TEST_F(GnomeExtensionTest, InstallsTheScriptTheShellVersionLoads) {
  const std::string legacy = read(shipped / "extension.js");
  const std::string module = read(shipped / "extension-esm.js");
  ASSERT_FALSE(legacy.empty());
  ASSERT_NE(legacy, module);
  struct Case {
    std::string version;
    const std::string* script;
  } cases[] = {
      {"43.9", &legacy}, {"44.beta", &legacy}, {"40.0", &legacy},
      {"45.1", &module}, {"47.2", &module},
      // A shell that does not say: the older script (this system's shell).
      {"", &legacy},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / ("ext-" + c.version) / GNOME_EXTENSION_UUID;
    install_gnome_extension(shipped.string(), target.string(), c.version);
    EXPECT_EQ(read(target / "extension.js"), *c.script) << c.version;
    EXPECT_EQ(read(target / "metadata.json"), read(shipped / "metadata.json")) << c.version;
    // Nothing else: no temporary files, no second script.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 2) << c.version;
  }
}

TEST_F(GnomeExtensionTest, MetadataNamesTheFolderAndTheShellVersions) {
  const auto metadata = nlohmann::json::parse(read(shipped / "metadata.json"));
  EXPECT_EQ(metadata.at("uuid"), GNOME_EXTENSION_UUID);
  const auto versions = metadata.at("shell-version").get<std::vector<std::string>>();
  for (const char* v : {"40", "43", "44", "45", "46"}) {
    EXPECT_NE(std::find(versions.begin(), versions.end(), v), versions.end()) << v;
  }
}

TEST_F(GnomeExtensionTest, AMissingSourceThrowsAndWritesNothing) {
  const fs::path target = dir / "ext" / GNOME_EXTENSION_UUID;
  EXPECT_ANY_THROW(install_gnome_extension((dir / "absent").string(), target.string(), "43.9"));
  EXPECT_FALSE(fs::exists(target / "metadata.json"));
}

}  // namespace
}  // namespace orvanta::platform
