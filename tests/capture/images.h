#pragma once

// Test images: PNG files of any colour type made with libpng's own writer, device-independent
// bitmaps laid out by hand, and libpng's reading of a saved file.

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "capture/rgba_image.h"

namespace vandrel::test {

using Bytes = std::vector<uint8_t>;

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  // Rows as the file stores them (packed, big-endian 16-bit samples), without filter bytes.
  std::vector<Bytes> rows;
  std::vector<png_color> palette;
  Bytes transparency;          // tRNS alpha of the first palette entries
  int compression_level = -1;  // zlib's level; 0 stores the rows as they are
  size_t idat_size = 0;        // the data bytes of each IDAT chunk; 0 for libpng's own
};

inline Bytes make_png(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test image");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t size) {
        auto* sink = static_cast<Bytes*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + size);
      },
      nullptr);
  if (layout.compression_level >= 0) {
    png_set_compression_level(png, layout.compression_level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  if (layout.idat_size > 0) png_set_compression_buffer_size(png, layout.idat_size);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty())
    png_set_PLTE(png, info, layout.palette.data(), int(layout.palette.size()));
  if (!layout.transparency.empty())
    png_set_tRNS(png, info, layout.transparency.data(), int(layout.transparency.size()), nullptr);
  png_write_info(png, info);
  for (const auto& row : layout.rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// `png` with the size in its header changed to `width` x `height`, its CRC made right again: a
// small file that claims a large image.
inline Bytes claiming_size(Bytes png, uint32_t width, uint32_t height) {
  constexpr size_t kIhdrType = 12, kIhdrData = 16, kIhdrCrc = 29;
  for (int i = 0; i < 4; ++i) {
    png[kIhdrData + i] = uint8_t(width >> (24 - 8 * i));
    png[kIhdrData + 4 + i] = uint8_t(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, png.data() + kIhdrType, kIhdrCrc - kIhdrType);
  for (int i = 0; i < 4; ++i) png[kIhdrCrc + i] = uint8_t(crc >> (24 - 8 * i));
  return png;
}

// `dib` with its header's width and height (little-endian, after the header's size) set to these.
inline Bytes claiming_dib_size(Bytes dib, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    dib[4 + i] = uint8_t(width >> (8 * i));
    dib[8 + i] = uint8_t(height >> (8 * i));
  }
  return dib;
}

// libpng's reading of a PNG file as 8-bit RGBA; nothing when it cannot read it.
inline std::optional<RgbaImage> read_png_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaImage result{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr))
    return std::nullopt;
  return result;
}

}  // namespace vandrel::test

namespace vandrel {
// Shows an image in a failed expectation: its size, then its pixels as hex.
inline void PrintTo(const RgbaImage& image, std::ostream* out) {
  *out << image.width << "x" << image.height << " {" << std::hex;
  for (size_t i = 0; i < image.pixels.size() && i < 256; ++i)
    *out << (i % 4 == 0 ? " " : "") << int(image.pixels[i] >> 4) << int(image.pixels[i] & 15);
  *out << (image.pixels.size() > 256 ? " ...}" : " }") << std::dec;
}
}  // namespace vandrel

namespace vandrel::test {

inline void put_le(Bytes& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

struct DibLayout {
  uint32_t header_size = 124;
  int32_t width = 0;
  int32_t height = 0;  // negative: rows top-down
  uint16_t bits = 32;
  uint32_t compression = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  // Masks written after a 40-byte header (BI_BITFIELDS: three, BI_ALPHABITFIELDS: four).
  std::vector<uint32_t> trailing_masks;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  uint32_t colours_used = 0;
  // Rows in stored order, each without its padding to four bytes.
  std::vector<Bytes> rows;
};

inline Bytes make_dib(const DibLayout& layout) {
  Bytes out;
  put_le(out, layout.header_size, 4);
  put_le(out, uint32_t(layout.width), 4);
  put_le(out, uint32_t(layout.height), 4);
  put_le(out, 1, 2);
  put_le(out, layout.bits, 2);
  put_le(out, layout.compression, 4);
  put_le(out, 0, 4);  // image size
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, layout.colours_used, 4);
  put_le(out, 0, 4);
  if (layout.header_size >= 52) {
    put_le(out, layout.red_mask, 4);
    put_le(out, layout.green_mask, 4);
    put_le(out, layout.blue_mask, 4);
  }
  if (layout.header_size >= 56) put_le(out, layout.alpha_mask, 4);
  out.resize(layout.header_size, 0);  // colour space, end points, gamma, intent, profile
  for (auto mask : layout.trailing_masks) put_le(out, mask, 4);
  for (auto colour : layout.palette) put_le(out, colour, 4);
  for (const auto& row : layout.rows) {
    out.insert(out.end(), row.begin(), row.end());
    out.resize(out.size() + (4 - row.size() % 4) % 4, 0);
  }
  return out;
}

}  // namespace vandrel::test
