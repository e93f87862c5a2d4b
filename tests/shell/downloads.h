#pragma once

// What the download tests look at on disk: a saved file's bytes, and the files that WebKit would
// have saved on its own, unasked.

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/save_dialog.h"

namespace vandrel::test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file whose name holds `name_part` in the home folder and the Downloads folder, where
// WebKit saves a download that nobody placed.
inline std::vector<std::filesystem::path> dropped_files(std::string_view name_part) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  for (const fs::path& root : {fs::path(g_get_home_dir()), downloads_folder()}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().find(name_part) != std::string::npos)
        found.push_back(it->path());
  }
  return found;
}

}  // namespace vandrel::test
