/*
 * Computes SHA-256 through OpenSSL's EVP interface and hashes whole files with it. Sha256 owns one
 * digest context, freed through its deleter; hash_file streams a file through a fixed buffer into
 * it while counting bytes, and the digest is rendered as lower-case hex.
 */
#include "uploader/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "util/fatal.h"

namespace vandrel {

namespace {

constexpr size_t kBufferSize = 65'536;

// Closes the descriptor on every return path of hash_file, the error returns included.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
std::string lower_hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size_t(length) * 2, '0');
  for (unsigned i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
Error io_error(const char* what, const std::filesystem::path& path) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // A missing context or SHA-256 algorithm throws a fatal error instead of giving a failed result.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    throw FatalError("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }

std::string Sha256::hex_digest() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context_.get(), sum, &length);
  return lower_hex(sum, length);
}

Result<FileDigest> hash_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return io_error("cannot open", path);
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256 sha256;
  std::vector<unsigned char> buffer(kBufferSize);
  FileDigest digest;
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    // A read of zero bytes is the end of the file, so byte_count is what was actually read, not a
    // size taken beforehand.
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      return io_error("cannot read", path);
    }
    sha256.update(buffer.data(), size_t(n));
    digest.byte_count += uint64_t(n);
  }
  digest.sha256 = sha256.hex_digest();
  return digest;
}

}  // namespace vandrel
