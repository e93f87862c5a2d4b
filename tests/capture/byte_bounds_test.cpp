#include "capture/byte_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/dib_decode.h"
#include "capture/png_decode.h"
#include "images.h"

namespace vandrel {
namespace {

using test::Bytes;

// A PNG of `pixels` pixels in the layout that takes the most bytes: 16-bit RGBA, one pixel wide
// (a filter byte for every pixel), stored without compression, in small IDAT chunks.
Bytes largest_png(uint32_t pixels, size_t idat_size) {
  test::PngLayout layout{.width = 1, .height = pixels, .bit_depth = 16};
  for (uint32_t y = 0; y < pixels; ++y) {
    Bytes row(8);
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(y * 8 + i);
    layout.rows.push_back(row);
  }
  layout.compression_level = 0;
  layout.idat_size = idat_size;
  return test::make_png(layout);
}

TEST(ByteBounds, TheLargestPngOfEachPixelCountFitsItsBound) {
  // A single pixel; rows that fill one stored block; rows that need several blocks and chunks.
  for (const uint32_t pixels : {1u, 7281u, 70000u}) {
    for (const size_t idat_size : {size_t(4096), size_t(8192), size_t(1) << 20}) {
      SCOPED_TRACE(std::to_string(pixels) + " pixels, IDAT of " + std::to_string(idat_size));
      const Bytes png = largest_png(pixels, idat_size);
      ASSERT_TRUE(decode_png(png, pixels).ok());
      EXPECT_LE(png.size(), png_byte_bound(pixels));
      // The bound is that file and the room for other chunks, little more.
      EXPECT_LE(png_byte_bound(pixels) - png.size(), (1u << 20) + 12 * (pixels / 300 + 2));
    }
  }
}

TEST(ByteBounds, TheLargestBitmapsOfEachPixelCountFitTheirBound) {
  const uint32_t width = 5, height = 7, pixels = width * height;
  struct Case {
    const char* name;
    test::DibLayout layout;
  };
  std::vector<Case> cases = {
      {"32 bits under the largest header, with a 256-entry palette",
       {.header_size = 124, .width = width, .height = height, .bits = 32}},
      {"32 bits, four masks after a 40-byte header",
       {.header_size = 40,
        .width = width,
        .height = -int32_t(height),
        .bits = 32,
        .compression = 6,
        .trailing_masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}}},
      {"8 bits with a full palette",
       {.header_size = 124, .width = width, .height = height, .bits = 8}},
      {"1 bit, rows padded to whole words",
       {.header_size = 124, .width = 1, .height = 35, .bits = 1}},
  };
  cases[0].layout.palette.assign(256, 0x102030);
  cases[0].layout.colours_used = 256;
  cases[2].layout.palette.assign(256, 0x405060);
  cases[3].layout.palette = {0, 0xFFFFFF};
  size_t largest = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t rows = c.layout.height < 0 ? -c.layout.height : c.layout.height;
    const size_t row_bytes = (size_t(c.layout.width) * c.layout.bits + 7) / 8;
    for (int32_t y = 0; y < rows; ++y) c.layout.rows.emplace_back(row_bytes, uint8_t(y % 2));
    const Bytes dib = test::make_dib(c.layout);
    ASSERT_TRUE(decode_dib(dib, pixels).ok());
    EXPECT_LE(dib.size(), dib_byte_bound(pixels));
    largest = std::max(largest, dib.size());
  }
  // No more than the room for masks beyond the largest of them.
  EXPECT_LE(dib_byte_bound(pixels) - largest, 16u);
}

}  // namespace
}  // namespace vandrel
