/*
 * Turns a clipboard bitmap into RGBA in three stages: it checks the header fields, then works out
 * where the masks, palette and rows sit and that each fits in the bytes, then converts every
 * pixel. Paletted pixels are looked up in the palette, 24-bit pixels and plain 32-bit pixels are
 * read as blue, green, red, and masked 16- and 32-bit pixels go through Channel. All size and
 * pixel-count checks come before the pixel buffer is allocated.
 */
#include "capture/dib_decode.h"

#include <bit>
#include <cstddef>
#include <limits>

namespace vandrel {

namespace {

constexpr size_t kV5HeaderSize = 124;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint16_t u16_at(std::span<const uint8_t> bytes, size_t at) {
  return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

uint32_t u32_at(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// One channel picked out of a pixel by its mask, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    // shift is the position of the mask's lowest set bit and max is the mask moved down to bit 0;
    // mask 0x7C00 gives shift 10 and max 31.
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  uint8_t of(uint32_t pixel, uint8_t absent) const {
    if (mask == 0) return absent;
    // A 5-bit value of 31 gives 31 * 255 / 31 = 255 and a value of 16 gives 131; the 64-bit
    // product keeps a 32-bit max times 255 from overflowing.
    return uint8_t(uint64_t((pixel & mask) >> shift) * 255 / max);
  }
};

struct Masks {
  uint32_t red, green, blue, alpha;
};

}  // namespace

Result<RgbaImage> decode_dib(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  // This guarantees that every header read below, up to offset 55, lies within the bytes, even
  // when the header itself is only 40 bytes.
  if (bytes.size() < kV5HeaderSize) return make_error("bitmap shorter than its header");
  const uint32_t header_size = u32_at(bytes, 0);
  if (header_size < kInfoHeaderSize || header_size > bytes.size())
    return make_error("unknown bitmap header");
  const auto width = int32_t(u32_at(bytes, 4));
  const auto signed_height = int32_t(u32_at(bytes, 8));
  const uint16_t bits = u16_at(bytes, 14);
  uint32_t compression = u32_at(bytes, 16);
  const uint32_t colours_used = u32_at(bytes, 32);
  // INT32_MIN is refused because negating it to get the height would overflow.
  if (width <= 0 || signed_height == 0 || signed_height == std::numeric_limits<int32_t>::min())
    return make_error("bitmap has no pixels");
  const bool top_down = signed_height < 0;
  const auto height = uint32_t(top_down ? -signed_height : signed_height);
  // Both factors are below 2^32, so the 64-bit product cannot overflow.
  if (uint64_t(width) * height > max_pixels) return make_error("bitmap too large");

  size_t offset = header_size;
  Masks masks{0, 0, 0, 0};
  if (header_size >= 52) masks = {u32_at(bytes, 40), u32_at(bytes, 44), u32_at(bytes, 48), 0};
  if (header_size >= 56) masks.alpha = u32_at(bytes, 52);

  // Only 32 bits with BI_RGB and exactly this alpha mask are promoted; any other alpha mask under
  // BI_RGB is ignored.
  if (bits == 32 && compression == kBiRgb && masks.alpha == 0xFF000000u) {
    compression = kBiBitfields;
    if (masks.red == 0 && masks.green == 0 && masks.blue == 0)
      masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, masks.alpha};
  } else if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    if (bits != 16 && bits != 32) return make_error("bit fields need 16 or 32 bits per pixel");
    if (header_size == kInfoHeaderSize) {
      // The masks follow a 40-byte header.
      const size_t count = compression == kBiAlphaBitfields ? 4 : 3;
      if (bytes.size() < offset + 4 * count) return make_error("bitmap masks cut short");
      masks = {u32_at(bytes, offset), u32_at(bytes, offset + 4), u32_at(bytes, offset + 8),
               count == 4 ? u32_at(bytes, offset + 12) : 0};
      offset += 4 * count;
    }
  } else if (compression != kBiRgb) {
    return make_error("unsupported bitmap compression");
  }
  if (compression == kBiAlphaBitfields) compression = kBiBitfields;

  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  if (!paletted && bits != 16 && bits != 24 && bits != 32)
    return make_error("unsupported bits per pixel");
  if (compression == kBiBitfields && paletted) return make_error("bit fields on a palette");
  // Bitmaps of more than 8 bits may carry a palette too (a hint for display); it is skipped.
  const uint64_t palette_size =
      paletted && colours_used == 0 ? (uint64_t(1) << bits) : colours_used;
  if (paletted && palette_size > (uint64_t(1) << bits)) return make_error("palette too large");
  // offset never exceeds bytes.size() here, so the subtraction cannot wrap.
  if (palette_size * 4 > bytes.size() - offset) return make_error("bitmap palette cut short");
  const size_t palette_at = offset;
  offset += size_t(palette_size) * 4;

  // Rows are padded to whole 4-byte words: a width of 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
  // bytes.
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  if (stride * height > bytes.size() - offset) return make_error("bitmap rows cut short");

  // BI_RGB at 16 bits always uses the 5-5-5 masks, whatever the header holds.
  if (compression == kBiRgb && bits == 16) masks = {0x7C00u, 0x03E0u, 0x001Fu, 0};
  const Channel red(masks.red), green(masks.green), blue(masks.blue), alpha(masks.alpha);

  RgbaImage image{uint32_t(width), height, {}};
  image.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // In a bottom-up bitmap, output row y comes from stored row height - 1 - y.
    const size_t row_at = offset + size_t(stride) * (top_down ? y : height - 1 - y);
    uint8_t* out = image.pixels.data() + size_t(y) * size_t(width) * 4;
    for (uint32_t x = 0; x < uint32_t(width); ++x, out += 4) {
      if (paletted) {
        const size_t bit = size_t(x) * bits;
        const uint8_t byte = bytes[row_at + bit / 8];
        // The leftmost pixel sits in the high bits: at 4 bits, x = 1 has bit 4 and shift 8 - 4 - 4
        // = 0, so it is the low nibble.
        const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // colours_used can make the palette shorter than the bit depth allows, so each index is
        // checked against it.
        if (index >= palette_size) return make_error("palette index out of range");
        const size_t entry = palette_at + size_t(index) * 4;
        out[0] = bytes[entry + 2];
        out[1] = bytes[entry + 1];
        out[2] = bytes[entry];
        out[3] = 255;
      } else if (bits == 24 || (bits == 32 && compression == kBiRgb)) {
        const size_t at = row_at + size_t(x) * (bits / 8);
        out[0] = bytes[at + 2];
        out[1] = bytes[at + 1];
        out[2] = bytes[at];
        out[3] = 255;
      } else {
        const uint32_t pixel = bits == 16 ? u16_at(bytes, row_at + size_t(x) * 2)
                                          : u32_at(bytes, row_at + size_t(x) * 4);
        out[0] = red.of(pixel, 0);
        out[1] = green.of(pixel, 0);
        out[2] = blue.of(pixel, 0);
        out[3] = alpha.of(pixel, 255);
      }
    }
  }
  return image;
}

}  // namespace vandrel
