#pragma once

// An image as the capture handles it: 8-bit RGBA, rows top to bottom, no padding.

#include <cstdint>
#include <vector>

namespace vandrel {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // width * height * 4 bytes: red, green, blue, alpha.
  std::vector<uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// The largest image the decoders accept, in pixels: 64 megapixels (8192 x 8192, 256 MiB as
// RGBA), checked against the header before any pixel is allocated, so that a hostile image costs
// no more than that per capture.
inline constexpr uint64_t kMaxImagePixels = uint64_t(64) * 1024 * 1024;

}  // namespace vandrel
