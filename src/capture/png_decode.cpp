/*
 * Decodes PNG from memory with libpng. Bytes are served from a span by on_read, and every libpng
 * error goes to on_error, which stores the message in Source and long-jumps back. Each libpng
 * phase runs in a small function with its own setjmp, so no C++ object with a destructor lives
 * across a jump. decode_png checks the signature, reads the header, refuses oversized images
 * before allocating, sets up the transforms, then has libpng write rows straight into the image's
 * buffer.
 */
#include "capture/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

// libpng's reader with its transforms, not its simplified interface: that one takes 16-bit
// samples for linear light and changes their levels on the way to 8 bits.

namespace vandrel {

namespace {

struct Source {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  char message[128] = "";
};

void on_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  // At most 127 bytes are copied and the last byte stays zero from the initializer, so the message
  // is always terminated.
  std::strncpy(source->message, message, sizeof source->message - 1);
  std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // Comparing against what remains, rather than computing at + size, cannot overflow; a read past
  // the end becomes a libpng error.
  if (source->bytes.size() - source->at < size) png_error(png, "PNG data cut short");
  std::memcpy(out, source->bytes.data() + source->at, size);
  source->at += size;
}

// libpng reports errors by a long jump back here; these functions hold nothing that needs
// destroying.
bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// libpng's transforms to 8-bit RGBA; setting them up allocates its row buffers.
bool set_up_rgba(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int colour = png_get_color_type(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  // This fills alpha 255 only for images that still have no alpha channel after the transforms
  // above.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // For interlaced images, this lets png_read_image hand back the final, de-interlaced rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return make_error("not a PNG image");
  Source source{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  if (png == nullptr) return make_error("libpng could not start");
  png_infop info = png_create_info_struct(png);
  // Holding references lets the destructor free both structures on every return from here on,
  // including the one for a failed info struct.
  struct Cleanup {
    png_structp& png;
    png_infop& info;
    ~Cleanup() { png_destroy_read_struct(&png, &info, nullptr); }
  } cleanup{png, info};
  if (info == nullptr) return make_error("libpng could not start");
  png_set_read_fn(png, &source, on_read);

  if (!read_header(png, info)) return make_error(std::string("damaged PNG: ") + source.message);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  // Zero dimensions are refused here too, together with any image whose 64-bit pixel count exceeds
  // the limit.
  if (width == 0 || height == 0 || uint64_t(width) * height > max_pixels)
    return make_error("PNG image too large");
  if (!set_up_rgba(png, info)) return make_error(std::string("damaged PNG: ") + source.message);
  // After the transforms, every row must be exactly 4 bytes per pixel; any other combination is
  // refused rather than let libpng write past the buffer.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) return make_error("PNG not converted");

  RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  std::vector<png_bytep> rows(height);
  // Each row pointer addresses its own slice of the image's pixels, so no copy follows decoding.
  for (uint32_t y = 0; y < height; ++y) rows[y] = image.pixels.data() + size_t(y) * width * 4;
  if (!read_rows(png, info, rows.data()))
    return make_error(std::string("damaged PNG: ") + source.message);
  return image;
}

}  // namespace vandrel
