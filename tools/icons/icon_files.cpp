/*
 * Builds the bundle icon files in memory: draw_icon renders each size, encode_png turns it into
 * PNG bytes, and make_icns and make_ico wrap those PNGs in Apple and Windows containers. The
 * little-endian helpers serve the ICO header and directory, while the big-endian one serves ICNS
 * lengths. ico_images reads back the layout make_ico writes, taking each directory entry's size
 * and offset and copying those bytes out after bounds checks.
 */
#include "icons/icon_files.h"

#include "icons/icon_design.h"

namespace vandrel::icons {
namespace {

// Only the low 16 bits of v are kept, low byte first.
void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Little-endian; any bits of v above the low 32 are dropped.
void put32(std::vector<std::uint8_t>& out, std::size_t v) {
  put16(out, static_cast<unsigned>(v & 0xFFFF));
  put16(out, static_cast<unsigned>(v >> 16));
}
// ICNS lengths are stored highest byte first.
void put32_be(std::vector<std::uint8_t>& out, std::size_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Little-endian read; the caller must make sure at + 3 is in range.
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<std::uint8_t> png_of_size(int size) {
  return encode_png({.pixels = draw_icon(size),
                     .width = static_cast<std::uint32_t>(size),
                     .height = static_cast<std::uint32_t>(size)});
}

// An Apple icon container of PNG images.
std::vector<std::uint8_t> make_icns() {
  // Each entry pairs a four-character type tag with a pixel size; exactly four tag bytes are
  // copied per entry.
  const std::pair<const char*, int> entries[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},
                                                 {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  std::vector<std::uint8_t> body;
  for (const auto& [type, size] : entries) {
    std::vector<std::uint8_t> png = png_of_size(size);
    body.insert(body.end(), type, type + 4);
    // The element length counts its own 8-byte tag and length header, so a 1000-byte PNG gives
    // 1008.
    put32_be(body, png.size() + 8);
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> file = {'i', 'c', 'n', 's'};
  // The total length likewise includes the 8-byte file header.
  put32_be(file, body.size() + 8);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace

std::vector<std::uint8_t> make_ico(std::span<const std::vector<std::uint8_t>> pngs) {
  std::vector<std::uint8_t> file;
  put16(file, 0);
  put16(file, 1);
  put16(file, static_cast<unsigned>(pngs.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry per image; with six
  // images the first PNG begins at 6 + 96 = 102.
  std::size_t offset = 6 + 16 * pngs.size();
  for (const auto& png : pngs) {
    // The PNG header holds the size: bytes 16-19 width, 20-23 height, big-endian.
    std::uint32_t width = png[18] << 8 | png[19];
    std::uint32_t height = png[22] << 8 | png[23];
    // A directory byte of 0 stands for 256 pixels.
    file.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));
    file.push_back(static_cast<std::uint8_t>(height >= 256 ? 0 : height));
    file.push_back(0);  // colour count
    file.push_back(0);  // reserved
    put16(file, 1);     // planes
    put16(file, 32);    // bits per pixel
    // Size at entry offset 8 and data offset at 12, where ico_images reads them.
    put32(file, png.size());
    put32(file, offset);
    offset += png.size();
  }
  for (const auto& png : pngs) file.insert(file.end(), png.begin(), png.end());
  return file;
}

std::optional<std::vector<std::vector<std::uint8_t>>> ico_images(
    std::span<const std::uint8_t> ico) {
  // Requires the reserved word 0 and type 1.
  if (ico.size() < 6 || ico[0] != 0 || ico[1] != 0 || ico[2] != 1 || ico[3] != 0) {
    return std::nullopt;
  }
  std::size_t count = ico[4] | ico[5] << 8;
  // The whole directory must be present before get32 reads from it.
  if (ico.size() < 6 + 16 * count) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> images;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = get32(ico, 6 + 16 * i + 8);
    std::size_t offset = get32(ico, 6 + 16 * i + 12);
    // Comparing size with the bytes left after offset avoids overflow in offset + size.
    if (offset > ico.size() || size > ico.size() - offset) return std::nullopt;
    images.emplace_back(ico.begin() + static_cast<std::ptrdiff_t>(offset),
                        ico.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  return images;
}

std::vector<IconFile> make_icon_files() {
  std::vector<std::vector<std::uint8_t>> ico_pngs;
  // The order of kIcoSizes fixes the image order, so the first ICO image is 32 px.
  for (int size : kIcoSizes) ico_pngs.push_back(png_of_size(size));
  return {
      {"32x32.png", png_of_size(32)},       {"128x128.png", png_of_size(128)},
      {"128x128@2x.png", png_of_size(256)}, {"icon.icns", make_icns()},
      {"icon.ico", make_ico(ico_pngs)},
  };
}

}  // namespace vandrel::icons
