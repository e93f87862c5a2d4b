#include "icons/icon_design.h"

#include <cairo.h>

#include <cmath>
#include <memory>

namespace vandrel::icons {
namespace {

constexpr double kTeal[] = {22, 107, 104};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Draws `shape` into an 8-bit coverage mask of the canvas.
template <class Shape>
Surface coverage(int size, Shape shape) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, size, size), &cairo_surface_destroy);
  Context cr(cairo_create(surface.get()), &cairo_destroy);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_BEST);
  shape(cr.get(), static_cast<double>(size));
  cairo_fill(cr.get());
  cairo_surface_flush(surface.get());
  return surface;
}

// A square of side 0.88 S, centred, with corners of radius 0.22 S.
void tile(cairo_t* cr, double s) {
  double lo = 0.06 * s, hi = 0.94 * s, r = 0.22 * s;
  cairo_new_path(cr);
  cairo_arc(cr, hi - r, lo + r, r, -M_PI / 2, 0);
  cairo_arc(cr, hi - r, hi - r, r, 0, M_PI / 2);
  cairo_arc(cr, lo + r, hi - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, lo + r, lo + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The glyph in its 100-unit design box, centred, 100 units = 0.56 S:
// dome  M12 46 A38 38 0 0 1 88 46 L74 46 A24 24 0 0 0 26 46 Z
// bowl  M12 54 A38 38 0 0 0 88 54 L74 54 A24 24 0 0 1 26 54 Z
void glyph(cairo_t* cr, double s) {
  cairo_translate(cr, 0.22 * s, 0.22 * s);
  cairo_scale(cr, 0.0056 * s, 0.0056 * s);
  cairo_new_path(cr);
  cairo_arc(cr, 50, 46, 38, M_PI, 2 * M_PI);
  cairo_line_to(cr, 74, 46);
  cairo_arc_negative(cr, 50, 46, 24, 0, -M_PI);
  cairo_close_path(cr);
  cairo_new_sub_path(cr);
  cairo_arc_negative(cr, 50, 54, 38, M_PI, 0);
  cairo_line_to(cr, 74, 54);
  cairo_arc(cr, 50, 54, 24, 0, M_PI);
  cairo_close_path(cr);
}

}  // namespace

std::vector<std::uint8_t> draw_icon(int size) {
  Surface tile_mask = coverage(size, tile);
  Surface glyph_mask = coverage(size, glyph);
  const unsigned char* t = cairo_image_surface_get_data(tile_mask.get());
  const unsigned char* g = cairo_image_surface_get_data(glyph_mask.get());
  int stride = cairo_image_surface_get_stride(tile_mask.get());

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double white = g[y * stride + x] / 255.0;
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::lround(kTeal[c] + (255 - kTeal[c]) * white));
      }
      // The glyph lies well inside the tile, so a glyph pixel is always opaque.
      p[3] = white > 0 ? 255 : t[y * stride + x];
    }
  }
  return pixels;
}

}  // namespace vandrel::icons
