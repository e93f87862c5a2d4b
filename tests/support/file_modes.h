#pragma once

// File modes as tests see them, and the umask that a user's desktop usually gives.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

namespace vandrel::test {

// The permission bits of what lies at `path`, not followed through a link; -1 when nothing does.
inline int mode_of(const std::filesystem::path& path) {
  struct stat found;
  if (::lstat(path.c_str(), &found) != 0) return -1;
  return static_cast<int>(found.st_mode & 07777);
}

// `root` and everything under it, by path relative to `root` ("." for itself), with its mode.
inline std::map<std::string, int> modes_under(const std::filesystem::path& root) {
  std::map<std::string, int> modes;
  if (mode_of(root) < 0) return modes;
  modes["."] = mode_of(root);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
    modes[entry.path().lexically_relative(root).string()] = mode_of(entry.path());
  return modes;
}

// Sets the process's umask for as long as it lives, so that what a test sees of the modes does
// not depend on the umask of whoever runs it. Children started meanwhile inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask = 022) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

}  // namespace vandrel::test
