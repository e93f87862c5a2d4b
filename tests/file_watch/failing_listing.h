#pragma once

// A folder whose listing fails once part-way, as a damaged folder's does: the C library's readdir
// and getdents64 are replaced for the whole test program. Include this from one file per program
// only.

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether the fault is armed for the folder open as `fd`.
inline bool listing_fault_applies(int fd) {
  struct stat info;
  return listing_fault.armed && ::fstat(fd, &info) == 0 && info.st_dev == listing_fault.device &&
         info.st_ino == listing_fault.inode;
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
  std::lock_guard lock(fault.mutex);
  if (vandrel::test::listing_fault_applies(::dirfd(listing)) && fault.entries_left-- == 0) {
    fault.armed = false;
    errno = EIO;
    return nullptr;
  }
  return real(listing);
}

// Gives at most the entries left before the failure, moving the listing back to just after the
// last one given.
extern "C" ssize_t getdents64(int fd, void* buffer, size_t length) {
  using Getdents = ssize_t (*)(int, void*, size_t);
  static const auto real = reinterpret_cast<Getdents>(::dlsym(RTLD_NEXT, "getdents64"));
  auto& fault = vandrel::test::listing_fault;
  std::lock_guard lock(fault.mutex);
  if (!vandrel::test::listing_fault_applies(fd)) return real(fd, buffer, length);
  if (fault.entries_left == 0) {
    fault.armed = false;
    errno = EIO;
    return -1;
  }
  const ssize_t read = real(fd, buffer, length);
  if (read <= 0) return read;
  ssize_t kept = 0;
  off64_t next = 0;
  while (kept < read && fault.entries_left > 0) {
    const auto* entry = reinterpret_cast<const dirent64*>(static_cast<char*>(buffer) + kept);
    kept += entry->d_reclen;
    next = entry->d_off;
    --fault.entries_left;
  }
  if (kept < read) ::lseek64(fd, next, SEEK_SET);
  return kept;
}
