// The page-file rule every shell and the HTTP test tool serve the dashboard
// by: percent-decoding, containment in the page's folder, and the types.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "page_files.h"
#include "test_support.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnesAndEscapedSeparators) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"index.html", "index.html"},
      {"get%5Fgoals", "get_goals"},
      {"%D8%A7.js", "\xD8\xA7.js"},
      {"a%2e%2E", "a.."},
      {"%", std::nullopt},
      {"a%4", std::nullopt},
      {"%zz", std::nullopt},
      {"vendor%2Fchart.js", std::nullopt},
      {"vendor%2fchart.js", std::nullopt},
      {"a%00b", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

class PageFiles : public testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    root = dir / "frontend";
    fs::create_directories(root / "vendor");
    for (const char* f : {"index.html", "vendor/chart.js"}) std::ofstream(root / f) << "x";
    std::ofstream(dir / "secret.txt") << "s";
  }
  fs::path root;
};

TEST_F(PageFiles, ServesOnlyFilesInsideThePageFolder) {
  const fs::path base = fs::canonical(root);
  struct Case {
    std::string address;
    std::optional<fs::path> file;
  } cases[] = {
      {"index.html", base / "index.html"},
      {"index.html#goals", base / "index.html"},
      {"index.html?v=2", base / "index.html"},
      {"vendor/chart.js", base / "vendor/chart.js"},
      {"vendor%2Fchart.js", std::nullopt},
      {"../secret.txt", std::nullopt},
      {"%2e%2e/secret.txt", std::nullopt},
      {"vendor/../index.html", std::nullopt},
      {"./index.html", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"missing.js", std::nullopt},
      {"vendor", std::nullopt},
      {"", std::nullopt},
      {"?x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_page_file(root, c.address), c.file) << c.address;
}

#ifndef _WIN32
// Links need rights a Windows user may not have; the rule is the same.
TEST_F(PageFiles, LinkLeadingOutOfTheFolderIsRefused) {
  fs::create_symlink(dir / "secret.txt", root / "link.txt");
  EXPECT_EQ(resolve_page_file(root, "link.txt"), std::nullopt);
}
#endif

TEST(PageFilesType, ScriptsAndStylesGetTheirTypes) {
  EXPECT_EQ(mime_type("a/app.js"), "text/javascript");
  EXPECT_EQ(mime_type("index.html"), "text/html");
  EXPECT_EQ(mime_type("INDEX.HTML"), "text/html");
  EXPECT_EQ(mime_type("style.css"), "text/css");
  EXPECT_EQ(mime_type("font.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("README"), "application/octet-stream");
}

}  // namespace
}  // namespace orvanta::app
