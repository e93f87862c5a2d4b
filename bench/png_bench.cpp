// Encoding a 3840x2160 RGBA screenshot-like image with the capture's PNG writer (to a file),
// against zlib's compress2 at level 1 over the same Sub-filtered rows in memory: the least any
// writer of this fixed form can spend. Interleaved rounds; medians and their ratio are reported.
// Goal: at most 1.15 times the reference's time.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "capture/png_write.h"

namespace {

constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;
constexpr int kRounds = 9;
constexpr double kGoal = 1.15;

// Windows, text-like runs, a gradient and a photo-like noisy panel.
vandrel::RgbaImage screenshot() {
  vandrel::RgbaImage image{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4)};
  uint32_t noise = 2463534242u;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = image.pixels.data() + (size_t(y) * kWidth + x) * 4;
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      if (y < 40) {  // title bar
        p[0] = 40, p[1] = 44, p[2] = 52;
      } else if (x > 2600 && y > 400 && y < 1600) {  // a photo
        p[0] = uint8_t(x / 8 + (noise & 15)), p[1] = uint8_t(y / 6 + (noise >> 8 & 15)),
        p[2] = uint8_t((x + y) / 16 + (noise >> 16 & 15));
      } else if ((y / 18) % 2 == 0 && (x / 7 + y / 18) % 11 < 6 && (noise & 3) != 0) {  // text
        p[0] = p[1] = p[2] = 20;
      } else {  // background gradient
        p[0] = 250, p[1] = uint8_t(250 - y / 40), p[2] = uint8_t(255 - x / 64);
      }
      p[3] = 255;
    }
  return image;
}

std::vector<uint8_t> sub_filtered(const vandrel::RgbaImage& image) {
  const size_t row = size_t(image.width) * 4;
  std::vector<uint8_t> out;
  out.reserve((row + 1) * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* raw = image.pixels.data() + y * row;
    out.push_back(1);
    for (size_t i = 0; i < row; ++i) out.push_back(uint8_t(raw[i] - (i >= 4 ? raw[i - 4] : 0)));
  }
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const auto image = screenshot();
  const auto filtered = sub_filtered(image);
  std::vector<uint8_t> compressed(compressBound(uLong(filtered.size())));
  const auto path = vandrel::bench::bench_dir() / "capture.png";

  std::vector<double> ours, floor;
  uLongf reference_size = 0;
  off_t file_size = 0;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(vandrel::bench::best_seconds(
        [&] {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (!vandrel::write_png(fd, image)) std::fprintf(stderr, "write_png failed\n");
          file_size = ::lseek(fd, 0, SEEK_END);
          ::close(fd);
        },
        1));
    floor.push_back(vandrel::bench::best_seconds(
        [&] {
          reference_size = uLongf(compressed.size());
          compress2(compressed.data(), &reference_size, filtered.data(), uLong(filtered.size()), 1);
        },
        1));
  }
  const double ratio = median(ours) / median(floor);
  std::printf("png writer, %ux%u RGBA: %.1f ms (file %lld bytes)\n", kWidth, kHeight,
              median(ours) * 1e3, (long long)file_size);
  std::printf("compress2 level 1 over the Sub-filtered rows: %.1f ms (%lu bytes)\n",
              median(floor) * 1e3, (unsigned long)reference_size);
  std::printf("ratio to compress2 %.3f (goal at most %.2f): %s\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "MISSED");
  return ratio <= kGoal ? 0 : 1;
}
