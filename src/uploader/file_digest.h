#pragma once

// The content digest that identifies a document in the upload records.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

struct evp_md_ctx_st;

namespace vandrel {

struct FileDigest {
  std::string sha256;       // 64 lower-case hexadecimal digits
  uint64_t byte_count = 0;  // bytes read, the length declared to the service
};

// SHA-256 over bytes fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, size_t size);
  // The digest of everything fed so far, in lower-case hexadecimal. Feeding ends here.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// Reads the whole file through one 65,536-byte buffer into SHA-256. Fails when the file cannot
// be opened or a read fails.
Result<FileDigest> hash_file(const std::filesystem::path& path);

}  // namespace vandrel
