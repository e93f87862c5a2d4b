#include "capture/png_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "capture/images.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using test::Bytes;

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a PNG file into its chunks, checking every CRC.
std::vector<Chunk> chunks_of(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at < file.size();) {
    const uint32_t length = be32(file, at);
    EXPECT_LE(at + 12 + length, file.size());
    if (at + 12 + length > file.size()) break;
    const uLong crc = crc32(0, file.data() + at + 4, 4 + length);
    EXPECT_EQ(be32(file, at + 8 + length), uint32_t(crc)) << "CRC of chunk " << chunks.size();
    chunks.push_back({std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8),
                      Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}

// A picture that looks like a screenshot: flat areas, a gradient and some noise.
RgbaImage picture(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, Bytes(size_t(width) * height * 4)};
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixels.data() + (size_t(y) * width + x) * 4;
      noise = noise * 1103515245 + 12345;
      p[0] = uint8_t(x < width / 2 ? 240 : x * 3);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t(y % 7 == 0 ? noise >> 24 : 128);
      p[3] = uint8_t(x % 3 == 0 ? 255 : x + y);
    }
  return image;
}

Bytes written(const RgbaImage& image) {
  test::TempDir dir;
  const auto path = dir.path() / "out.png";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_TRUE(write_png(fd, image));
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

TEST(WritePng, WritesTheFixedFormAndTheSamePixels) {
  // Sizes below and above 16 KiB of rows (where libpng would shrink the zlib window) and one
  // whose file is far larger than the write buffer.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {64, 64}, {1000, 300}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const RgbaImage image = picture(width, height);
    const Bytes file = written(image);

    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    const auto chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    const Bytes& ihdr = chunks[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(be32(ihdr, 0), width);
    EXPECT_EQ(be32(ihdr, 4), height);
    EXPECT_EQ(Bytes(ihdr.begin() + 8, ihdr.end()), (Bytes{8, 6, 0, 0, 0}));

    // One zlib stream of level 1, each row Sub-filtered.
    const Bytes& idat = chunks[1].data;
    ASSERT_GE(idat.size(), 2u);
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0x01);
    const size_t row = size_t(width) * 4 + 1;
    Bytes raw(row * height + 1);
    uLongf raw_size = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), uLong(idat.size())), Z_OK);
    ASSERT_EQ(raw_size, row * height);
    for (uint32_t y = 0; y < height; ++y) {
      EXPECT_EQ(raw[y * row], 1) << "filter of row " << y;
      for (size_t i = 0; i < row - 1; ++i) {
        const uint8_t left = i >= 4 ? image.pixels[y * (row - 1) + i - 4] : 0;
        ASSERT_EQ(uint8_t(raw[y * row + 1 + i] + left), image.pixels[y * (row - 1) + i])
            << "row " << y << " byte " << i;
      }
    }
  }
}

TEST(WritePng, ReportsAFailedWriteOfThePixelsButNotOfTheFinalFlush) {
  // A full disk: the pixel data of a large image fails as it goes out; a small file lives in
  // the buffer until the closing flush, whose failure goes unreported.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(write_png(full, picture(1000, 300)));
  EXPECT_TRUE(write_png(full, picture(4, 4)));
  ::close(full);
}

TEST(WritePng, RefusesAnEmptyOrMisshapenImage) {
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_FALSE(write_png(sink, RgbaImage{}));
  EXPECT_FALSE(write_png(sink, RgbaImage{2, 2, Bytes(15)}));
  ::close(sink);
}

}  // namespace
}  // namespace vandrel
