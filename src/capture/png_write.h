#pragma once

// The capture file's PNG form, fixed byte for byte: the signature; IHDR with bit depth 8, colour
// type 6 (RGBA), compression 0, filter 0, interlace 0; IDAT holding one zlib stream made at
// level 1 (header 78 01) of the rows, each the filter byte 1 (Sub) and the row filtered with Sub;
// IEND. No other chunk. IDAT is split only past 2^31 - 1 bytes, which no accepted image reaches.

#include <cstdint>

#include "capture/rgba_image.h"
#include "util/result.h"

namespace vandrel {

// The size of the write buffer between the encoder and the file.
inline constexpr size_t kPngWriteBuffer = 8192;

// Writes `image` (at least one pixel) to `fd` through a buffer of kPngWriteBuffer bytes. Gives an
// error when the signature, IHDR or the pixel data could not be written; IEND and the final flush
// of the buffer are attempted in every case and their failure is not reported. Leaves `fd` open.
Status write_png(int fd, const RgbaImage& image);

}  // namespace vandrel
