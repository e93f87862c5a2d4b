#pragma once

// The most bytes a clipboard image within the pixel bound can take, in each clipboard form, so
// that the clipboard is never read past what an accepted image needs.

#include <cstdint>

#include "capture/rgba_image.h"

namespace vandrel {

// A PNG file of at most `max_pixels` pixels, in its worst case: 16-bit RGBA (8 bytes a pixel)
// one pixel wide, so one filter byte a pixel (an interlaced image has no more rows); deflate's
// stored blocks (5 bytes for each 65,535), the zlib header and check value; IDAT chunks of no
// less than 4,096 bytes (libpng writes 8,192), 12 bytes each; the signature, IHDR and IEND; and
// 1 MiB for the other chunks (palette, colour profile, text).
uint64_t png_byte_bound(uint64_t max_pixels = kMaxImagePixels);

// A device-independent bitmap of at most `max_pixels` pixels: the largest header (BITMAPV5HEADER,
// 124 bytes), three or four colour masks, a palette of 256 entries, and rows of at most 4 bytes a
// pixel (32 bits; smaller depths, rounded up to whole 4-byte words, never take more).
uint64_t dib_byte_bound(uint64_t max_pixels = kMaxImagePixels);

}  // namespace vandrel
