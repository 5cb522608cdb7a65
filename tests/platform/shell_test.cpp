// The GTK shell's pieces: the drawn icon, the tray's tracking label, the
// page-address check and the hand-off to the window's thread.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "platform/linux/gtk/shell_gtk.h"
#include "test_support.h"
#include "platform/linux/gtk/tray_icon_image.h"
#include "platform/linux/gtk/webview_webkitgtk.h"

namespace orvanta::platform::gtk {
namespace {

// The tray labels and the page-file rule come from the application side.
using namespace orvanta::app;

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

// The window's page addresses go through the shared page-file rule; only
// its own scheme and host lead there.
TEST(PageAddressFiles, OnlyThePageOriginReachesThePageFileRule) {
  const std::filesystem::path root = testing::build_dir() / "resources" / "frontend";
  const std::filesystem::path index = std::filesystem::canonical(root / "index.html");
  struct Case {
    std::string uri;
    std::optional<std::filesystem::path> file;
  } cases[] = {
      {"orvanta://app/index.html", index},
      {"orvanta://app/index.html#goals", index},
      {"orvanta://app/../resources/frontend/index.html", std::nullopt},
      {"orvanta://other/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://example.com/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_file_for_uri(root, c.uri), c.file) << c.uri;
}

// A bridge answer touches JavaScriptCore, which only the window's thread may
// do: handed over from a worker while no loop holds the main context (as when
// the program is ending), it must wait for that thread, not run on the worker.
TEST(BridgeHandOff, RunsOnTheLoopsThreadNeverOnTheWorker) {
  std::atomic<std::thread::id> ran_on{};
  std::thread worker([&] { run_on_main([&] { ran_on.store(std::this_thread::get_id()); }); });
  worker.join();
  EXPECT_EQ(ran_on.load(), std::thread::id{});
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace orvanta::platform::gtk
