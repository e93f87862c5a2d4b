#pragma once

// A folder whose listing fails once part-way, as a damaged folder's does: the C library's readdir
// is replaced for the whole test program. Include this from one file per program only.

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

namespace vandrel::test {

struct ListingFault {
  std::mutex mutex;
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  int entries_left = 0;
};

inline ListingFault listing_fault;

// The next listing of `folder` gives `entries` entries (counting "." and ".."), then fails once
// with EIO; later reads go on where it stopped.
inline void fail_listing_once(const std::filesystem::path& folder, int entries) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return;
  std::lock_guard lock(listing_fault.mutex);
  listing_fault.armed = true;
  listing_fault.device = info.st_dev;
  listing_fault.inode = info.st_ino;
  listing_fault.entries_left = entries;
}

// Whether the fault was used up.
inline bool listing_failed() {
  std::lock_guard lock(listing_fault.mutex);
  return !listing_fault.armed;
}

}  // namespace vandrel::test

extern "C" dirent* readdir(DIR* listing) {
  using Readdir = dirent* (*)(DIR*);
  static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  auto& fault = vandrel::test::listing_fault;
  struct stat info;
  if (::fstat(::dirfd(listing), &info) == 0) {
    std::lock_guard lock(fault.mutex);
    if (fault.armed && info.st_dev == fault.device && info.st_ino == fault.inode &&
        fault.entries_left-- == 0) {
      fault.armed = false;
      errno = EIO;
      return nullptr;
    }
  }
  return real(listing);
}
