#pragma once

// Reads a device-independent bitmap as the clipboard carries it (a BMP image without its 14-byte
// file header) as 8-bit RGBA.

#include <cstdint>
#include <span>

#include "capture/rgba_image.h"
#include "util/result.h"

namespace vandrel {

// The bytes are a bitmap header of 40 bytes or more (BITMAPINFOHEADER, its V2 to V5 forms), the
// colour masks when the header is 40 bytes and the compression names them, the palette, then the
// rows, bottom-up unless the height is negative.
//
// - Fewer than 124 bytes in all (the size of a BITMAPV5HEADER) is no image.
// - 1, 4 and 8 bits per pixel go through the palette; 16 bits without masks are 5-5-5; 24 and
//   32 bits without masks are blue, green, red (and an unused byte). All of these are opaque.
// - With BI_BITFIELDS (or BI_ALPHABITFIELDS) the masks pick the channels of 16- and 32-bit
//   pixels, each scaled to 8 bits; without an alpha mask the image is opaque.
// - 32 bits with BI_RGB and an alpha mask of 0xFF000000 is read as BI_BITFIELDS with that alpha
//   mask and the header's red, green and blue masks, or 0x00FF0000, 0x0000FF00 and 0x000000FF
//   when those are all 0, so that the alpha channel takes effect.
// Other compressions, a palette index past the palette, a header that does not add up or too few
// bytes for the rows are errors; so is a header that gives more than `max_pixels` pixels
// ("bitmap too large", found before anything is allocated for them).
Result<RgbaImage> decode_dib(std::span<const uint8_t> bytes, uint64_t max_pixels = kMaxImagePixels);

}  // namespace vandrel
