// Writes the application's icon files, or decodes the first image of an icon file into raw RGBA.
//   vandrel-icons write <folder>
//   vandrel-icons rgba <icon.ico> <output>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "icons/icon_files.h"

namespace {

// Truncation makes a shorter file fully replace an older one; the result is false if opening or
// writing failed.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vandrel-icons: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vandrel::icons;
  // With no arguments the mode is empty and falls through to the usage message.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
    // Stops at the first failure, leaving earlier files written; the folder is not created here.
    for (const IconFile& file : make_icon_files()) {
      if (!write_file(std::filesystem::path(argv[2]) / file.name, file.bytes)) {
        return fail("cannot write " + file.name);
      }
    }
    return 0;
  }
  if (mode == "rgba" && argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    // An unreadable path gives an empty vector, which ico_images rejects.
    std::vector<std::uint8_t> ico((std::istreambuf_iterator<char>(in)), {});
    auto images = ico_images(ico);
    if (!images || images->empty()) return fail(std::string("not an icon file: ") + argv[2]);
    auto first = decode_png(images->front());
    if (!first) return fail("the first image is not a PNG");
    // Only pixel bytes are written, four per pixel, with no width or height.
    if (!write_file(argv[3], first->pixels)) return fail(std::string("cannot write ") + argv[3]);
    return 0;
  }
  // Any other mode or argument count ends here.
  return fail("usage: vandrel-icons write <folder> | vandrel-icons rgba <icon.ico> <output>");
}
