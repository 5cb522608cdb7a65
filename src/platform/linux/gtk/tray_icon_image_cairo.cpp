// Draws the clock icon with cairo and converts it to straight RGBA.
#include "platform/linux/gtk/tray_icon_image.h"

#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common.h"

namespace orvanta::platform::gtk {
namespace {

constexpr int SIZE = 64;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void set_colour(cairo_t* cr, int r, int g, int b, int a) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

// The ellipse that fills the pixel box from (x0, y0) to (x1, y1), both
// corners included: pixel centres lie at +0.5, so the box spans x0 .. x1 + 1.
void ellipse_path(cairo_t* cr, double x0, double y0, double x1, double y1, double inset) {
  double cx = (x0 + x1 + 1) / 2;
  double cy = (y0 + y1 + 1) / 2;
  double rx = (x1 + 1 - x0) / 2 - inset;
  double ry = (y1 + 1 - y0) / 2 - inset;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
  cairo_restore(cr);
}

// A line between the centres of two pixels.
void line(cairo_t* cr, double x0, double y0, double x1, double y1, double width) {
  cairo_new_path(cr);
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

}  // namespace

RgbaImage build_tray_icon_image(bool alert) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot create the icon surface");
  Context cr(cairo_create(surface.get()), cairo_destroy);
  cairo_t* c = cr.get();
  // A fresh image surface is fully transparent.
  set_colour(c, 79, 70, 229, 255);
  ellipse_path(c, 2, 2, 62, 62, 0);
  cairo_fill(c);

  // The outline's width straddles the path, so inset it by half the width to
  // keep the ring inside its box.
  set_colour(c, 255, 255, 255, 180);
  ellipse_path(c, 6, 6, 58, 58, 1);
  cairo_set_line_width(c, 2);
  cairo_stroke(c);

  set_colour(c, 255, 255, 255, 255);
  cairo_set_line_cap(c, CAIRO_LINE_CAP_BUTT);
  line(c, 32, 32, 32, 14, 4);
  line(c, 32, 32, 46, 32, 4);

  ellipse_path(c, 28, 28, 36, 36, 0);
  cairo_fill(c);
  if (alert) {
    // A red mark in the upper corner, ringed in white so it reads on any panel.
    set_colour(c, 255, 255, 255, 255);
    ellipse_path(c, 38, 0, 63, 25, 0);
    cairo_fill(c);
    set_colour(c, 220, 38, 38, 255);
    ellipse_path(c, 41, 3, 60, 22, 0);
    cairo_fill(c);
  }
  cairo_surface_flush(surface.get());

  // cairo keeps premultiplied native-endian ARGB words; undo both.
  RgbaImage image{SIZE, SIZE, std::vector<std::uint8_t>(SIZE * SIZE * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < SIZE; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < SIZE; ++x) {
      std::uint32_t argb = row[x];
      unsigned a = argb >> 24;
      unsigned rgb[3] = {(argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff};
      std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * SIZE + x) * 4];
      for (int i = 0; i < 3; ++i) out[i] = a == 0 ? 0 : static_cast<std::uint8_t>((rgb[i] * 255 + a / 2) / a);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

void write_png(const RgbaImage& image, const std::filesystem::path& target) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height),
                  cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot create the icon surface");
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.at(x, y);
      unsigned a = p[3];
      auto pre = [a](unsigned v) { return (v * a + 127) / 255; };
      row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());

  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(
      surface.get(),
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot encode the icon: " + std::string(cairo_status_to_string(status)));
  write_file_atomic(target, png);
}

}  // namespace orvanta::platform::gtk
