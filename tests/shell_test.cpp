// The desktop shell's portable pieces: the drawn icon, the tray's tracking
// label, the page-address check and the bridge's request handling.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "db.h"
#include "main.h"
#include "test_support.h"
#include "tray.h"
#include "tray_icon_image.h"
#include "web_bridge.h"

namespace orvanta::app {
namespace {

using Rgba = std::array<int, 4>;

Rgba pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

struct PixelCase {
  int x, y;
  Rgba expected;
};

// Corners are outside the disc; the hands, the hub and the disc's body are
// fully opaque.
const PixelCase PIXELS[] = {
    {0, 0, {0, 0, 0, 0}},           {63, 63, {0, 0, 0, 0}},
    {32, 20, {255, 255, 255, 255}}, {40, 32, {255, 255, 255, 255}},
    {32, 32, {255, 255, 255, 255}}, {20, 50, {79, 70, 229, 255}},
    {32, 4, {79, 70, 229, 255}},
};

TEST(TrayIconImage, Is64By64WithTheNamedPixels) {
  RgbaImage image = build_tray_icon_image();
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 64);
  ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u);
  for (const auto& c : PIXELS) EXPECT_EQ(pixel(image, c.x, c.y), c.expected) << "pixel " << c.x << "," << c.y;
}

TEST(TrayIconImage, RingIsTranslucentWhiteOverTheDisc) {
  // The ring crosses the top of the vertical axis at row 7; blended over
  // indigo it is lighter than the disc but not white.
  RgbaImage image = build_tray_icon_image();
  Rgba ring = pixel(image, 32, 7);
  EXPECT_EQ(ring[3], 255);
  EXPECT_GT(ring[0], 79 + 60);
  EXPECT_LT(ring[0], 255);
}

TEST(TrayIconImage, PngArtifactReadsBackWithTheSamePixels) {
  std::filesystem::path dir = testing::build_dir() / "artifacts";
  std::filesystem::create_directories(dir);
  std::filesystem::path png = dir / "tray_icon.png";
  std::filesystem::remove(png);
  RgbaImage image = build_tray_icon_image();
  write_png(image, png);

  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(loaded, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(loaded), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(loaded), 64);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(loaded), 4);
  const guchar* data = gdk_pixbuf_get_pixels(loaded);
  int stride = gdk_pixbuf_get_rowstride(loaded);
  for (const auto& c : PIXELS) {
    const guchar* p = data + c.y * stride + c.x * 4;
    EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), c.expected) << "pixel " << c.x << "," << c.y;
  }
  g_object_unref(loaded);
  EXPECT_FALSE(std::filesystem::exists(png.string() + ".tmp"));
}

TEST(TrayIconImage, UnwritablePngTargetThrows) {
  EXPECT_THROW(write_png(build_tray_icon_image(), "/nonexistent-folder/tray.png"), std::runtime_error);
}

TEST(TrayMenu, TrackingLabelNamesTheActionOfAClick) {
  EXPECT_EQ(tracking_label(true), "\u062a\u0648\u0642\u0641 \u0631\u062f\u06cc\u0627\u0628\u06cc");
  EXPECT_EQ(tracking_label(false), "\u0634\u0631\u0648\u0639 \u0631\u062f\u06cc\u0627\u0628\u06cc");
}

TEST(PageAddress, OnlyTheDashboardDocumentCounts) {
  const std::string page = "orvanta://app/index.html";
  struct Case {
    std::string uri;
    bool allowed;
  } cases[] = {
      {page, true},
      {page + "#goals", true},
      {"orvanta://app/other.html", false},
      {"file:///opt/orvanta/resources/frontend/index.html", false},
      {"file:///etc/passwd", false},
      {"https://example.com/", false},
      {page + "?x=1", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_uri(c.uri, page), c.allowed) << c.uri;
}

class PageFiles : public testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    root = dir / "frontend";
    std::filesystem::create_directories(root / "vendor");
    for (const char* f : {"index.html", "vendor/chart.js"}) std::ofstream(root / f) << "x";
    std::ofstream(dir / "secret.txt") << "s";
    std::filesystem::create_symlink(dir / "secret.txt", root / "link.txt");
  }
  std::filesystem::path root;
};

TEST_F(PageFiles, ServesOnlyFilesInsideThePageFolder) {
  std::filesystem::path base = std::filesystem::canonical(root);
  struct Case {
    std::string uri;
    std::optional<std::filesystem::path> file;
  } cases[] = {
      {"orvanta://app/index.html", base / "index.html"},
      {"orvanta://app/index.html#goals", base / "index.html"},
      {"orvanta://app/index.html?v=2", base / "index.html"},
      {"orvanta://app/vendor/chart.js", base / "vendor/chart.js"},
      {"orvanta://app/vendor%2Fchart.js", std::nullopt},
      {"orvanta://app/../secret.txt", std::nullopt},
      {"orvanta://app/%2e%2e/secret.txt", std::nullopt},
      {"orvanta://app/vendor/../index.html", std::nullopt},
      {"orvanta://app/link.txt", std::nullopt},
      {"orvanta://app/missing.js", std::nullopt},
      {"orvanta://app/vendor", std::nullopt},
      {"orvanta://app/", std::nullopt},
      {"orvanta://other/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_page_file(root, c.uri), c.file) << c.uri;
}

TEST(PageFilesType, ScriptsAndStylesGetTheirTypes) {
  EXPECT_EQ(mime_type("a/app.js"), "text/javascript");
  EXPECT_EQ(mime_type("index.html"), "text/html");
  EXPECT_EQ(mime_type("style.css"), "text/css");
  EXPECT_EQ(mime_type("font.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("README"), "application/octet-stream");
}

// A bridge answer touches JavaScriptCore, which only the window's thread may
// do: handed over from a worker while no loop holds the main context (as when
// the program is ending), it must wait for that thread, not run on the worker.
TEST(BridgeHandOff, RunsOnTheLoopsThreadNeverOnTheWorker) {
  std::atomic<std::thread::id> ran_on{};
  std::thread worker([&] {
    run_on_main(
        [](gpointer data) -> gboolean {
          static_cast<std::atomic<std::thread::id>*>(data)->store(std::this_thread::get_id());
          return G_SOURCE_REMOVE;
        },
        &ran_on);
  });
  worker.join();
  EXPECT_EQ(ran_on.load(), std::thread::id{});
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());
}

class BridgeRequest : public testing::TempDataDir {
 protected:
  Api api{nullptr, nullptr};
};

TEST_F(BridgeRequest, MalformedRequestsFailWithAShortMessage) {
  struct Case {
    std::string request;
    std::string message;
  } cases[] = {
      {"not json", "the request is not a JSON object"},
      {"[1,2]", "the request is not a JSON object"},
      {R"({"args":[]})", "the request names no method"},
      {R"({"method":5,"args":[]})", "the request names no method"},
      {R"({"method":"get_goals","args":{}})", "the arguments must be a list"},
  };
  for (const auto& c : cases) {
    try {
      handle_request(api, c.request);
      ADD_FAILURE() << "no failure for " << c.request;
    } catch (const CallError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.request;
    }
  }
}

TEST_F(BridgeRequest, UnknownMethodIsAFailedCall) {
  EXPECT_THROW(handle_request(api, R"({"method":"no_such_method","args":[]})"), CallError);
}

TEST_F(BridgeRequest, DeeplyNestedArgumentsAreAFailedCallNotAStackOverflow) {
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  try {
    handle_request(api, R"({"method":"remove_goal","args":[)" + deep + "]}");
    ADD_FAILURE() << "no failure for deeply nested arguments";
  } catch (const CallError& e) {
    EXPECT_EQ(std::string(e.what()), "arguments are nested too deeply");
  }
}

TEST_F(BridgeRequest, AnswerIsTheResultsJsonText) {
  db::init_db();
  EXPECT_EQ(handle_request(api, R"({"method":"get_goals","args":[]})"), "[]");
  EXPECT_EQ(handle_request(api, R"({"method":"get_goals"})"), "[]");
  EXPECT_EQ(handle_request(api, R"({"method":"is_tracking","args":[]})"), is_tracking() ? "true" : "false");
}

TEST_F(BridgeRequest, BrokenUtf8InATitleIsReplacedNotFailed) {
  db::init_db();
  std::string started = timestamp_text(system_clock().local_now());
  db::insert_activity("app", std::string("bad \xff title"), "c", started, 5);
  std::string text = handle_request(api, R"({"method":"get_today_raw","args":[]})");
  EXPECT_EQ(text, "[{\"process_name\":\"app\",\"window_title\":\"bad \xEF\xBF\xBD title\",\"category\":\"c\",\"started_at\":\"" +
                      started + R"(","duration_seconds":5}])");
}

}  // namespace
}  // namespace orvanta::app
