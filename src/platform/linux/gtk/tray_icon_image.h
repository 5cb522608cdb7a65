// The tray and window icon: a clock face drawn by the program at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvanta::platform::gtk {

// A straight (not premultiplied) RGBA image, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A

  // The four channels of the pixel in column x, row y.
  const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// 64 x 64: an indigo disc, a translucent white ring, two white clock hands
// (up and to the right) and a white hub, on a transparent background; with
// `alert`, a white-ringed red mark in the upper right corner (a daily limit
// is passed).
RgbaImage build_tray_icon_image(bool alert = false);

// Writes the image as a PNG file through a temporary file renamed over the
// target (write_file_atomic). Throws std::runtime_error on failure.
void write_png(const RgbaImage& image, const std::filesystem::path& target);

}  // namespace orvanta::platform::gtk
