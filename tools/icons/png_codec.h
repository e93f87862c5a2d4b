#pragma once

// PNG files of 8-bit RGBA images, written with the chunks IHDR, IDAT and IEND only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vandrel::icons {

struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::vector<std::uint8_t> encode_png(const RgbaImage& image);
// Any PNG, converted to 8-bit RGBA; nothing for bytes that are not a whole PNG.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> file);

}  // namespace vandrel::icons
