/*
 * Checks decode_dib, which turns the bytes of a clipboard device-independent bitmap into a
 * top-down 8-bit RGBA image. Each table case pairs a DibLayout (header size, bit depth,
 * compression, masks, palette) with two functions: one gives the stored bytes of each pixel and
 * the other the RGBA value the decoder must return. build() lays out the 12 by 6 pixels in stored
 * order, and make_dib adds the header, trailing masks, palette and row padding. The refusal tests
 * patch single fields of a good v5 bitmap, and the size tests check the 64-megapixel bound
 * together with the optional second argument that lowers it.
 */
#include "capture/dib_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "capture/images.h"

namespace vandrel {
namespace {

using test::Bytes;
using Rgba = std::array<uint8_t, 4>;

constexpr int kWidth = 12;
constexpr int kHeight = 6;

// A colour for every pixel, with a different alpha for each.
Rgba colour(int x, int y) {
  // Alpha x * 20 + y is distinct for every pixel because y stays below 20.
  return {uint8_t(x * 21), uint8_t(y * 60 + 10), uint8_t((x + y) * 15), uint8_t(x * 20 + y)};
}

struct Case {
  std::string name;
  test::DibLayout layout;  // rows are filled from `stored`
  // The stored bytes of pixel (x, y); for palettes, the one index.
  std::function<Bytes(int x, int y)> stored;
  std::function<Rgba(int x, int y)> expected;
  // When set, build writes a negative height and stores rows in y order instead of bottom-up.
  bool top_down = false;
};

// In 32-bit BI_RGB data, blue, green and red come first, followed by the alpha byte.
Bytes bgra(int x, int y) {
  const auto c = colour(x, y);
  return {c[2], c[1], c[0], c[3]};
}
Bytes bgr(int x, int y) {
  const auto c = colour(x, y);
  return {c[2], c[1], c[0]};
}
Rgba opaque(int x, int y) {
  auto c = colour(x, y);
  c[3] = 255;
  return c;
}
// 5-bit and 6-bit channels of the colour, scaled back as the decoder does.
uint32_t bits_of(uint8_t v, int n) { return v >> (8 - n); }
// Maps an n-bit value onto 0..255 with truncation: the 5-bit value 31 gives 255 and 16 gives 4080
// / 31 = 131.
uint8_t scaled(uint32_t v, int n) { return uint8_t(v * 255 / ((1u << n) - 1)); }

const uint32_t kPalette[] = {0x00102030, 0x00FF0000, 0x0000FF00, 0x000000FF};
// Entries are 0x00RRGGBB, so 0x00102030 becomes {0x10, 0x20, 0x30, 255}.
Rgba from_palette(unsigned index) {
  const uint32_t c = kPalette[index];
  return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
}

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"v5 32-bit BI_RGB with alpha mask and no colour masks keeps alpha",
                 {.header_size = 124, .bits = 32, .alpha_mask = 0xFF000000},
                 bgra,
                 colour});
  // With red in the low byte, the stored bytes are simply R, G, B, A.
  all.push_back({"v5 32-bit BI_RGB with alpha mask uses its own colour masks",
                 {.header_size = 124,
                  .bits = 32,
                  .red_mask = 0x000000FF,
                  .green_mask = 0x0000FF00,
                  .blue_mask = 0x00FF0000,
                  .alpha_mask = 0xFF000000},
                 [](int x, int y) {
                   const auto c = colour(x, y);
                   return Bytes{c[0], c[1], c[2], c[3]};
                 },
                 colour});
  all.push_back({"v5 32-bit BI_RGB without alpha mask is opaque",
                 {.header_size = 124, .bits = 32},
                 bgra,
                 opaque});
  // Without an alpha mask in a 40-byte header, the fourth byte is ignored and the pixel comes out
  // opaque.
  all.push_back({"info header 32-bit BI_RGB ignores the fourth byte",
                 {.header_size = 40, .bits = 32},
                 bgra,
                 opaque});
  all.push_back({"info header 24-bit bottom-up", {.header_size = 40, .bits = 24}, bgr, opaque});
  all.push_back({"v5 24-bit top-down", {.header_size = 124, .bits = 24}, bgr, opaque, true});
  // Compression 3 reads the three masks written straight after the 40-byte header; each 16-bit
  // pixel is stored little-endian.
  all.push_back({"info header 16-bit bit fields 5-6-5 after the header",
                 {.header_size = 40,
                  .bits = 16,
                  .compression = 3,
                  .trailing_masks = {0xF800, 0x07E0, 0x001F}},
                 [](int x, int y) {
                   const auto c = colour(x, y);
                   const uint32_t v =
                       bits_of(c[0], 5) << 11 | bits_of(c[1], 6) << 5 | bits_of(c[2], 5);
                   return Bytes{uint8_t(v), uint8_t(v >> 8)};
                 },
                 [](int x, int y) {
                   const auto c = colour(x, y);
                   return Rgba{scaled(bits_of(c[0], 5), 5), scaled(bits_of(c[1], 6), 6),
                               scaled(bits_of(c[2], 5), 5), 255};
                 }});
  all.push_back({"16-bit BI_RGB is 5-5-5",
                 {.header_size = 124, .bits = 16},
                 [](int x, int y) {
                   const auto c = colour(x, y);
                   const uint32_t v = bits_of(c[0], 5) << 10 | bits_of(c[1], 5) << 5 |
                                      bits_of(c[2], 5) | 0x8000;  // the top bit is unused
                   return Bytes{uint8_t(v), uint8_t(v >> 8)};
                 },
                 [](int x, int y) {
                   const auto c = colour(x, y);
                   return Rgba{scaled(bits_of(c[0], 5), 5), scaled(bits_of(c[1], 5), 5),
                               scaled(bits_of(c[2], 5), 5), 255};
                 }});
  all.push_back({"v4 32-bit bit fields with alpha",
                 {.header_size = 108,
                  .bits = 32,
                  .compression = 3,
                  .red_mask = 0x00FF0000,
                  .green_mask = 0x0000FF00,
                  .blue_mask = 0x000000FF,
                  .alpha_mask = 0xFF000000},
                 bgra,
                 colour});
  // Compression 6 reads four masks: red in byte 1, green in byte 2, blue in byte 3 and alpha in
  // byte 0, so each pixel is stored as A, R, G, B.
  all.push_back({"info header alpha bit fields: four masks after the header",
                 {.header_size = 40,
                  .bits = 32,
                  .compression = 6,
                  .trailing_masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}},
                 [](int x, int y) {
                   const auto c = colour(x, y);
                   return Bytes{c[3], c[0], c[1], c[2]};
                 },
                 colour});
  all.push_back({"8-bit palette of four colours",
                 {.header_size = 40,
                  .bits = 8,
                  .palette = {std::begin(kPalette), std::end(kPalette)},
                  .colours_used = 4},
                 [](int x, int y) { return Bytes{uint8_t((x + y) % 4)}; },
                 [](int x, int y) { return from_palette(unsigned(x + y) % 4); }});
  // With colours_used 0, a 4-bit bitmap carries all 16 entries; only the first four are ever
  // indexed.
  all.push_back({"4-bit palette, full table",
                 {.header_size = 40,
                  .bits = 4,
                  .palette =
                      [] {
                        std::vector<uint32_t> p(16, 0x00FFFFFF);
                        std::copy(std::begin(kPalette), std::end(kPalette), p.begin());
                        return p;
                      }()},
                 [](int x, int y) { return Bytes{uint8_t((x * 3 + y) % 4)}; },
                 [](int x, int y) { return from_palette(unsigned(x * 3 + y) % 4); }});
  all.push_back({"1-bit palette",
                 {.header_size = 124, .bits = 1, .palette = {kPalette[1], kPalette[3]}},
                 [](int x, int y) { return Bytes{uint8_t((x ^ y) & 1)}; },
                 [](int x, int y) { return from_palette(unsigned((x ^ y) & 1) * 2 + 1); }});
  return all;
}

// Lays out the rows of `c` in stored order, packing palette indices as the format does.
Bytes build(Case c) {
  c.layout.width = kWidth;
  c.layout.height = c.top_down ? -kHeight : kHeight;
  for (int stored_row = 0; stored_row < kHeight; ++stored_row) {
    const int y = c.top_down ? stored_row : kHeight - 1 - stored_row;
    Bytes row;
    if (c.layout.bits < 8) {
      // Rows take ceil(12 * bits / 8) bytes: 2 for 1 bit and 6 for 4 bits, before padding.
      row.assign((kWidth * c.layout.bits + 7) / 8, 0);
      for (int x = 0; x < kWidth; ++x) {
        const int bit = x * c.layout.bits;
        // Indices are packed from the high bit down: at 4 bits, x = 1 starts at bit 4 and is
        // shifted by 0 into the low nibble; at 1 bit, x = 3 is shifted by 4.
        row[size_t(bit / 8)] |= uint8_t(c.stored(x, y)[0] << (8 - c.layout.bits - bit % 8));
      }
    } else {
      for (int x = 0; x < kWidth; ++x) {
        const Bytes pixel = c.stored(x, y);
        row.insert(row.end(), pixel.begin(), pixel.end());
      }
    }
    c.layout.rows.push_back(row);
  }
  return test::make_dib(c.layout);
}

TEST(DecodeDib, ReadsTheHeaderFormsClipboardsCarry) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = build(c);
    // Every case reaches at least a v5 header's length, so a short length cannot be why a case
    // fails.
    ASSERT_GE(bytes.size(), 124u);
    const auto image = decode_dib(bytes);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, uint32_t(kWidth));
    ASSERT_EQ(image->height, uint32_t(kHeight));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The output is top-down RGBA, whatever the stored row order.
        const uint8_t* p = image->pixels.data() + (y * kWidth + x) * 4;
        EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), c.expected(x, y)) << "at " << x << "," << y;
      }
  }
}

TEST(DecodeDib, RefusesWhatItCannotRead) {
  const Case v5 = {"", {.header_size = 124, .bits = 32}, bgra, opaque};
  const Bytes good = build(v5);
  ASSERT_TRUE(decode_dib(good));

  auto with = [&](const std::function<void(Case&)>& change) {
    Case c = v5;
    change(c);
    return build(c);
  };
  // Writes a little-endian 32-bit value at a header offset: 0 is the header size, 4 the width, 8
  // the height and 16 the compression.
  auto patched = [&](size_t at, uint32_t value, Bytes bytes = {}) {
    if (bytes.empty()) bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
    return bytes;
  };
  const struct {
    std::string name;
    Bytes bytes;
  } bad[] = {
      {"shorter than a v5 header", Bytes(good.begin(), good.begin() + 123)},
      {"a 40-byte header and rows, 120 bytes in all",
       [] {
         test::DibLayout layout{.header_size = 40, .width = 5, .height = 4, .bits = 32};
         // The data is complete, yet at 120 bytes it is shorter than a v5 header and is refused.
         layout.rows.assign(4, Bytes(20, 0x55));  // 40 + 4 * 20 bytes
         return test::make_dib(layout);
       }()},
      {"rows cut short", Bytes(good.begin(), good.end() - 1)},
      {"run-length compression", patched(16, 1)},
      {"a core header", patched(0, 12)},
      {"a header longer than the data", patched(0, 4096)},
      {"no width", patched(4, 0)},
      {"no height", patched(8, 0)},
      {"two bits per pixel", with([](Case& c) { c.layout.bits = 2; })},
      {"bit fields on 24 bits", with([](Case& c) {
         c.layout.bits = 24;
         c.layout.compression = 3;
         c.stored = bgr;
       })},
      {"a palette index past the palette", with([](Case& c) {
         c.layout.bits = 8;
         c.layout.palette = {kPalette[0], kPalette[1]};
         c.layout.colours_used = 2;
         // x % 3 reaches index 2 while the palette has only entries 0 and 1.
         c.stored = [](int x, int) { return Bytes{uint8_t(x % 3)}; };
       })},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(decode_dib(b.bytes));
  }
}

TEST(DecodeDib, AnImageOfMoreThan64MegapixelsIsRefusedFromItsHeader) {
  const Bytes good = build({"", {.header_size = 124, .bits = 32}, bgra, opaque});
  auto claiming = [&](uint32_t width, uint32_t height) {
    return test::claiming_dib_size(good, width, height);
  };
  // 8192 x 8192 is the most: its rows are looked for, and are missing.
  EXPECT_EQ(decode_dib(claiming(8192, 8192)).error(), "bitmap rows cut short");
  EXPECT_EQ(decode_dib(claiming(8193, 8192)).error(), "bitmap too large");
  EXPECT_EQ(decode_dib(claiming(16384, 16384)).error(), "bitmap too large");
  // A whole image at the bound and one pixel past it.
  EXPECT_TRUE(decode_dib(good, kWidth * kHeight));
  EXPECT_EQ(decode_dib(good, kWidth * kHeight - 1).error(), "bitmap too large");
}

}  // namespace
}  // namespace vandrel
