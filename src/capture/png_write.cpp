#include "capture/png_write.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/os_error.h"
#include "util/write_all.h"

// The stream is made with zlib directly: libpng lowers the zlib window (and so changes the
// stream header from 78 01) for images of up to 16 KiB of rows, and splits IDAT at its buffer's
// size, so it cannot be held to the fixed form.

namespace vandrel {

namespace {

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kMaxChunkData = 0x7FFFFFFF;

// Writes to a descriptor through a fixed buffer; a write larger than the buffer goes straight
// through once the buffer is flushed.
class BufferedFd {
 public:
  explicit BufferedFd(int fd) : fd_(fd) {}

  Status write(const uint8_t* data, size_t size) {
    if (used_ + size <= sizeof buffer_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
      return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    if (size < sizeof buffer_) return write(data, size);
    return write_out(data, size);
  }

  Status flush() {
    const size_t size = used_;
    used_ = 0;
    return write_out(buffer_, size);
  }

 private:
  Status write_out(const uint8_t* data, size_t size) {
    if (const int error =
            write_all(fd_, std::string_view(reinterpret_cast<const char*>(data), size)))
      return os_error(error);
    return {};
  }

  int fd_;
  size_t used_ = 0;
  uint8_t buffer_[kPngWriteBuffer];
};

void put_u32(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

// One chunk: length, type, data, CRC-32 of type and data.
Status write_chunk(BufferedFd& out, std::string_view type, const uint8_t* data, size_t size) {
  uint8_t head[8];
  put_u32(head, uint32_t(size));
  std::memcpy(head + 4, type.data(), 4);
  uLong crc = crc32(0, head + 4, 4);
  // zlib's crc32 takes at most 4 GiB at a time; chunks stay below 2 GiB.
  if (size > 0) crc = crc32(crc, data, uInt(size));
  uint8_t tail[4];
  put_u32(tail, uint32_t(crc));
  if (auto s = out.write(head, sizeof head); !s) return s;
  if (size > 0)
    if (auto s = out.write(data, size); !s) return s;
  return out.write(tail, sizeof tail);
}

// Each byte less the byte of the pixel to its left (4 bytes back), 16 bytes at a time.
void sub_filter(const uint8_t* __restrict raw, uint8_t* __restrict out, size_t size) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  const size_t head = std::min<size_t>(4, size);
  std::memcpy(out, raw, head);
  size_t i = head;
  for (; i + 16 <= size; i += 16) {
    Bytes16 here, left;
    std::memcpy(&here, raw + i, 16);
    std::memcpy(&left, raw + i - 4, 16);
    const Bytes16 difference = here - left;
    std::memcpy(out + i, &difference, 16);
  }
  for (; i < size; ++i) out[i] = uint8_t(raw[i] - raw[i - 4]);
}

// The zlib stream of the Sub-filtered rows.
struct Compressed {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

Result<Compressed> compress_rows(const RgbaImage& image) {
  const size_t row_bytes = size_t(image.width) * 4;
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return make_error("zlib could not start");
  const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&stream, deflateEnd);

  const uLong raw_size = uLong(row_bytes + 1) * image.height;
  Compressed out;
  const size_t capacity = deflateBound(&stream, raw_size);
  // Left uninitialised: only the pages the stream reaches are ever touched.
  out.data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  stream.next_out = out.data.get();
  stream.avail_out = uInt(std::min<size_t>(capacity, UINT32_MAX));

  // Rows are filtered a batch at a time, so that zlib is called on large inputs.
  const size_t rows_per_batch = std::max<size_t>(1, (size_t(1) << 18) / (row_bytes + 1));
  const auto batch = std::make_unique_for_overwrite<uint8_t[]>(rows_per_batch * (row_bytes + 1));
  for (uint32_t y = 0; y < image.height;) {
    const uint32_t rows = uint32_t(std::min<size_t>(rows_per_batch, image.height - y));
    uint8_t* filtered = batch.get();
    for (uint32_t r = 0; r < rows; ++r, ++y) {
      *filtered++ = 1;  // Sub
      sub_filter(image.pixels.data() + size_t(y) * row_bytes, filtered, row_bytes);
      filtered += row_bytes;
    }
    stream.next_in = batch.get();
    stream.avail_in = uInt(filtered - batch.get());
    const int flush = y == image.height ? Z_FINISH : Z_NO_FLUSH;
    // deflateBound covers the whole stream, so the output space never runs out first.
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR || stream.avail_in != 0 ||
        (flush == Z_FINISH && status != Z_STREAM_END))
      return make_error("zlib could not compress the rows");
  }
  out.size = capacity - stream.avail_out;
  return out;
}

}  // namespace

Status write_png(int fd, const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF ||
      image.height > 0x7FFFFFFF || image.pixels.size() != size_t(image.width) * image.height * 4)
    return make_error("no image to write");
  BufferedFd out(fd);

  Status result = out.write(kSignature, sizeof kSignature);
  uint8_t header[13];
  put_u32(header, image.width);
  put_u32(header + 4, image.height);
  header[8] = 8;   // bit depth
  header[9] = 6;   // truecolour with alpha
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering (each row names its filter)
  header[12] = 0;  // no interlace
  if (result) result = write_chunk(out, "IHDR", header, sizeof header);

  if (result) {
    auto compressed = compress_rows(image);
    if (!compressed) {
      result = make_error(compressed.error());
    } else {
      for (size_t at = 0; result && at < compressed->size; at += kMaxChunkData)
        result = write_chunk(out, "IDAT", compressed->data.get() + at,
                             std::min(kMaxChunkData, compressed->size - at));
    }
  }

  // The end is written even after a failure, so the file keeps what it got; its own failures
  // go unreported.
  (void)write_chunk(out, "IEND", nullptr, 0);
  (void)out.flush();
  return result;
}

}  // namespace vandrel
