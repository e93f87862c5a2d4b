/*
 * Wraps libpng: encode_png streams an RGBA image row by row into a byte vector through a custom
 * write callback, and decode_png reads a PNG from memory with the simplified png_image API,
 * converting it to 8-bit RGBA. Encoding errors jump back to the setjmp handler, which frees the
 * libpng state and returns an empty vector.
 */
#include "icons/png_codec.h"

#include <png.h>

#include <cstring>

namespace vandrel::icons {

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  // libpng longjmps here on any write error.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    return {};
  }
  png_set_write_fn(
      writer, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        // The io pointer is the out vector handed to png_set_write_fn.
        auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + length);
      },
      nullptr);
  png_set_compression_level(writer, 9);
  png_set_IHDR(writer, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Each row is width * 4 bytes, so pixels must hold height * width * 4 bytes.
    png_write_row(writer, image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4);
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return out;
}

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> file) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) return std::nullopt;
  // The format is set before PNG_IMAGE_SIZE so the buffer is sized for four bytes per pixel.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{.pixels = std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png)),
                  .width = png.width,
                  .height = png.height};
  // A row stride of 0 means tightly packed rows.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

}  // namespace vandrel::icons
