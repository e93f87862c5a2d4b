/*
 * Computes the worst-case byte size of a PNG or DIB clipboard image of a given pixel count, by
 * adding fixed format overheads to a per-pixel cost. Both bounds grow linearly with the pixel
 * count.
 */
#include "capture/byte_bounds.h"

namespace vandrel {

namespace {

// Rounds the quotient up: divided_up(65536, 65535) is 2.
constexpr uint64_t divided_up(uint64_t value, uint64_t by) { return (value + by - 1) / by; }

constexpr uint64_t kPngBytesPerPixel = 8;
constexpr uint64_t kStoredBlock = 65535;
constexpr uint64_t kStoredBlockHeader = 5;
constexpr uint64_t kZlibHeaderAndCheck = 2 + 4;
constexpr uint64_t kSmallestIdat = 4096;
constexpr uint64_t kChunkFrame = 12;  // length, type, CRC
constexpr uint64_t kSignature = 8;
constexpr uint64_t kIhdrChunk = kChunkFrame + 13;
constexpr uint64_t kIendChunk = kChunkFrame;
constexpr uint64_t kOtherChunks = 1 << 20;

constexpr uint64_t kLargestDibHeader = 124;
constexpr uint64_t kColourMasks = 4 * 4;
constexpr uint64_t kLargestPalette = 256 * 4;
constexpr uint64_t kDibBytesPerPixel = 4;

}  // namespace

// With max_pixels = 1: rows is 9, stream is 6 + 9 + 5 = 20, idat is 20 + 12 = 32. The total is 8 +
// 25 + 32 + 12 + 1,048,576 = 1,048,653.
uint64_t png_byte_bound(uint64_t max_pixels) {
  const uint64_t rows = max_pixels * (1 + kPngBytesPerPixel);
  const uint64_t stream =
      kZlibHeaderAndCheck + rows + kStoredBlockHeader * divided_up(rows, kStoredBlock);
  const uint64_t idat = stream + kChunkFrame * divided_up(stream, kSmallestIdat);
  return kSignature + kIhdrChunk + idat + kIendChunk + kOtherChunks;
}

// With max_pixels = 1 this gives 124 + 16 + 1024 + 4 = 1,168 bytes.
uint64_t dib_byte_bound(uint64_t max_pixels) {
  return kLargestDibHeader + kColourMasks + kLargestPalette + kDibBytesPerPixel * max_pixels;
}

}  // namespace vandrel
