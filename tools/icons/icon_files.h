#pragma once

// The five bundle icon files: 32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.icns and
// icon.ico (PNG images of 32, 16, 24, 48, 64 and 256 px, in that order).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "icons/png_codec.h"

namespace vandrel::icons {

inline constexpr int kIcoSizes[] = {32, 16, 24, 48, 64, 256};

struct IconFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

std::vector<IconFile> make_icon_files();

// A Windows icon file holding each PNG as one image.
std::vector<std::uint8_t> make_ico(std::span<const std::vector<std::uint8_t>> pngs);
// The PNG data of each image of an icon file; nothing when the file is damaged.
std::optional<std::vector<std::vector<std::uint8_t>>> ico_images(std::span<const std::uint8_t> ico);

}  // namespace vandrel::icons
