#pragma once

// Reads a PNG file of any colour type and bit depth as 8-bit RGBA (libpng).

#include <cstdint>
#include <span>

#include "capture/rgba_image.h"
#include "util/result.h"

namespace vandrel {

// Grey levels become equal red, green and blue; palettes are looked up; 16-bit samples are
// scaled to 8 bits (no gamma is applied); an image without transparency gets alpha 255. An error
// when the bytes are not a complete, undamaged PNG image, or when its header gives it more than
// `max_pixels` pixels ("PNG image too large", found before anything is allocated for them).
Result<RgbaImage> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels = kMaxImagePixels);

}  // namespace vandrel
