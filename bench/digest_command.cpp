// A small command for the digest benchmark: prints the SHA-256 of one file through the
// program's hashing path.

#include <cstdio>

#include "uploader/file_digest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: digest_command FILE\n");
    return 2;
  }
  const auto digest = vandrel::hash_file(argv[1]);
  if (!digest) {
    std::fprintf(stderr, "digest_command: %s\n", digest.error().c_str());
    return 1;
  }
  std::printf("%s\n", digest->sha256.c_str());
  return 0;
}
