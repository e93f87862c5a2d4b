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

// The largest image the decoders accept, in pixels (a 16384 x 16384 picture): a limit on what a
// damaged header can make us allocate.
inline constexpr uint64_t kMaxImagePixels = uint64_t(16384) * 16384;

}  // namespace vandrel
