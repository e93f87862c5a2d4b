/*
 * Checks the committed icon files. The icon tool must write them again byte for byte, and the .ico
 * must hold six RGBA PNG images in a fixed order. The default window icon must equal the first of
 * those images, decoded, and each picture must keep the tile-and-glyph design at its size. Small
 * helpers read big-endian words and list PNG chunk types. decode wraps icons::decode_png,
 * recording a failure and returning an empty image when decoding fails. expect_design then checks
 * the colour and alpha of every pixel.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "context/embedded_data.h"
#include "context/source_files.h"
#include "icons/icon_files.h"
#include "icons/png_codec.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::read_bytes;
using test::source_path;

Bytes read_icon(const std::string& name) {
  std::string bytes = read_bytes(source_path("icons/" + name));
  return {bytes.begin(), bytes.end()};
}

// Reads the four bytes at `at` as a big-endian unsigned number, the way PNG and ICNS store lengths
// and sizes; the caller must keep at + 4 within the buffer.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The chunk types of a PNG file, in order; empty when it is not one.
std::vector<std::string> chunk_types(const Bytes& png) {
  static const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) return {};
  std::vector<std::string> types;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the step of 12
  // + length; the loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = be32(png, at);
    types.emplace_back(png.begin() + static_cast<long>(at) + 4,
                       png.begin() + static_cast<long>(at) + 8);
    at += 12 + length;
  }
  return types;
}

icons::RgbaImage decode(const Bytes& png) {
  auto image = icons::decode_png(png);
  EXPECT_TRUE(image);
  return image ? *image : icons::RgbaImage{};
}

// Straight alpha: every partly transparent pixel is tile teal; every glyph pixel is opaque.
void expect_design(const icons::RgbaImage& image, const std::string& what) {
  bool has_clear = false, has_teal = false, has_white = false, has_edge_mix = false;
  // Walks the RGBA bytes four at a time. Clear pixels, opaque teal tile, opaque white glyph, and
  // opaque blends where glyph meets tile must all occur.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint8_t* p = &image.pixels[i];
    if (p[3] == 0) {
      has_clear = true;
    } else if (p[3] < 255) {
      ASSERT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({22, 107, 104}))
          << what << " pixel " << i / 4;
    } else if (p[0] == 22 && p[1] == 107 && p[2] == 104) {
      has_teal = true;
    } else if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
      has_white = true;
    } else {
      // Only a red value strictly between teal's 22 and white's 255 counts as an edge blend.
      has_edge_mix = has_edge_mix || (p[0] > 22 && p[0] < 255);
    }
  }
  EXPECT_TRUE(has_clear && has_teal && has_white && has_edge_mix) << what;
}

TEST(Icons, TheToolWritesTheCommittedFilesByteForByte) {
  test::TempDir dir;
  // The directory path is single-quoted for the shell, and the tool writes all five bundle files
  // into it.
  std::string command = std::string(VANDREL_ICONS_TOOL) + " write '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.icns", "icon.ico"}) {
    std::string made = read_bytes(dir.path() / name);
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_TRUE(made == read_bytes(source_path(std::string("icons/") + name)))
        << name << " is stale: run vandrel-icons write icons";
  }
}

TEST(Icons, TheIconFileHoldsSixPngImagesInItsOrder) {
  Bytes ico = read_icon("icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  // The ICO header is a reserved 0, type 1 for icons, and a count of six images, each as a
  // little-endian 16-bit word.
  EXPECT_EQ(Bytes(ico.begin(), ico.begin() + 6), (Bytes{0, 0, 1, 0, 6, 0}));
  auto images = icons::ico_images(ico);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 6u);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t* entry = &ico[6 + 16 * i];
    int size = sizes[i];
    // Each 16-byte directory entry stores width and height as one byte each, where 0 means 256. A
    // colour count of 0 and a reserved 0 follow, then 1 plane and 32 bits per pixel.
    EXPECT_EQ(entry[0], size == 256 ? 0 : size) << i;
    EXPECT_EQ(entry[1], size == 256 ? 0 : size) << i;
    EXPECT_EQ(entry[2], 0);
    EXPECT_EQ(entry[3], 0);
    EXPECT_EQ(entry[4] | entry[5] << 8, 1);
    EXPECT_EQ(entry[6] | entry[7] << 8, 32);

    const Bytes& png = (*images)[i];
    std::vector<std::string> types = chunk_types(png);
    ASSERT_GE(types.size(), 3u) << i;
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (std::size_t t = 1; t + 1 < types.size(); ++t) EXPECT_EQ(types[t], "IDAT") << i;
    // The IHDR data starts at byte 16, after the 8-byte signature and the chunk's length and type,
    // with the width and then the height; bytes 24, 25 and 28 are the bit depth, colour type and
    // interlace method.
    EXPECT_EQ(be32(png, 16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(be32(png, 20), static_cast<std::uint32_t>(size));
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    EXPECT_EQ(png[28], 0) << "no interlacing";
    icons::RgbaImage image = decode(png);
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(size));
    expect_design(image, "ico image " + std::to_string(size));
  }
}

TEST(Icons, TheDefaultWindowIconIsTheFirstIcoImageDecoded) {
  auto images = icons::ico_images(read_icon("icon.ico"));
  ASSERT_TRUE(images);
  icons::RgbaImage first = decode(images->front());
  auto embedded = embedded::default_window_icon_pixels();
  // 32 × 32 pixels × 4 bytes gives 4096.
  ASSERT_EQ(embedded.size(), 4096u);
  EXPECT_TRUE(
      std::equal(embedded.begin(), embedded.end(), first.pixels.begin(), first.pixels.end()));
  // The same picture as the 32 px bundle file.
  EXPECT_EQ(decode(read_icon("32x32.png")).pixels, first.pixels);
}

TEST(Icons, ThePictureFollowsTheDesignGeometry) {
  icons::RgbaImage image = decode(read_icon("128x128@2x.png"));
  ASSERT_EQ(image.width, 256u);
  auto at = [&](int x, int y) {
    // Pixels are stored row by row in RGBA, 256 pixels to a row and 4 bytes to a pixel.
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 256 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const std::vector<int> clear_alpha_0 = at(0, 0);
  EXPECT_EQ(clear_alpha_0[3], 0);
  EXPECT_EQ(at(128, 10)[3], 0);                                   // above the tile (15.4)
  EXPECT_EQ(at(128, 30), (std::vector<int>{22, 107, 104, 255}));  // tile
  EXPECT_EQ(at(20, 20)[3], 0);                                    // outside the rounded corner
  std::vector<int> edge = at(128, 15);                            // the tile's top edge
  EXPECT_EQ(std::vector<int>(edge.begin(), edge.begin() + 3), (std::vector<int>{22, 107, 104}));
  EXPECT_GT(edge[3], 0);
  EXPECT_LT(edge[3], 255);
  EXPECT_EQ(at(128, 78), (std::vector<int>{255, 255, 255, 255}));   // the dome's band
  EXPECT_EQ(at(128, 178), (std::vector<int>{255, 255, 255, 255}));  // the bowl's band
  EXPECT_EQ(at(128, 128), (std::vector<int>{22, 107, 104, 255}));   // inside the rings
  EXPECT_EQ(at(84, 128), (std::vector<int>{22, 107, 104, 255}));    // the gap between them
  EXPECT_EQ(at(84, 112), (std::vector<int>{255, 255, 255, 255}));   // the dome's left foot
  EXPECT_EQ(at(84, 144), (std::vector<int>{255, 255, 255, 255}));   // the bowl's left foot
}

TEST(Icons, TheBundleFilesHoldTheDesignAtTheirSizes) {
  const std::pair<const char*, std::uint32_t> files[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : files) {
    Bytes png = read_icon(name);
    EXPECT_EQ(chunk_types(png).front(), "IHDR") << name;
    icons::RgbaImage image = decode(png);
    EXPECT_EQ(image.width, size) << name;
    EXPECT_EQ(image.height, size) << name;
    expect_design(image, name);
  }

  Bytes icns = read_icon("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The ICNS header is the magic and the whole file's big-endian length. Each entry then has a
  // 4-byte type and a length that counts its own 8-byte header.
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (std::size_t at = 8; at + 8 <= icns.size();) {
    std::uint32_t length = be32(icns, at + 4);
    // A length under 8 would not move the loop forward, and one past the end would read outside
    // the file.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    Bytes png(icns.begin() + static_cast<long>(at) + 8,
              icns.begin() + static_cast<long>(at + length));
    entries.emplace_back(
        std::string(icns.begin() + static_cast<long>(at), icns.begin() + static_cast<long>(at) + 4),
        decode(png).width);
    at += length;
  }
  // Six PNG entries from 16 to 512 pixels, each type paired with its decoded width.
  EXPECT_EQ(
      entries,
      (std::vector<std::pair<std::string, std::uint32_t>>{
          {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}}));
}

}  // namespace
}  // namespace vandrel
