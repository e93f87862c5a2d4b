/*
 * Checks minisign signatures with libsodium. read_minisign_key takes a Base64-encoded public key
 * file and keeps its key id and Ed25519 key; verify_minisign takes a Base64-encoded signature
 * file, checks the signature over the data (or, in the prehashed "ED" form, over its BLAKE2b
 * digest), then the global signature over the trusted comment, and returns that comment only when
 * both hold.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vandrel {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kAlgorithmSize = 2;
constexpr size_t kKeyIdSize = 8;

bool sodium_ready() {
  // A function-local static runs sodium_init once, on the first call; a result of 1, for a library
  // already started, also counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Base64 decodes to fewer bytes than its text, so the input's length is always room enough.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a small text file, each without its line end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view base64_key_file) {
  if (!sodium_ready()) return make_error("the signature library did not start");
  auto file = decode_base64(base64_key_file);
  if (!file) return make_error("the public key is not Base64");
  auto lines = lines_of(*file);
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.empty()) return make_error("the public key file holds no key");
  auto key_bytes = decode_base64(lines.front());
  // 42 bytes: the algorithm, the 8-byte key id and the 32-byte public key; only the plain "Ed"
  // algorithm is accepted for a key.
  if (!key_bytes || key_bytes->size() != kAlgorithmSize + kKeyIdSize + 32 ||
      key_bytes->substr(0, kAlgorithmSize) != "Ed") {
    return make_error("the public key is not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::copy_n(key_bytes->begin() + kAlgorithmSize, kKeyIdSize, key.key_id.begin());
  std::copy_n(key_bytes->begin() + kAlgorithmSize + kKeyIdSize, 32, key.public_key.begin());
  return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view base64_signature_file,
                                    std::string_view data) {
  if (!sodium_ready()) return make_error("the signature library did not start");
  auto file = decode_base64(base64_signature_file);
  if (!file) return make_error("the signature is not Base64");
  const auto lines = lines_of(*file);
  // Lines in order: untrusted comment, signature, trusted comment, global signature; any after the
  // fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return make_error("the signature is not a minisign signature file");
  }
  auto signature = decode_base64(lines[1]);
  // Algorithm, key id and a 64-byte signature make 74 bytes.
  if (!signature || signature->size() != kAlgorithmSize + kKeyIdSize + crypto_sign_BYTES) {
    return make_error("the signature line is damaged");
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, kAlgorithmSize);
  if (algorithm != "Ed" && algorithm != "ED") return make_error("unknown signature algorithm");
  // Key ids are compared before any signature, so a file signed with another key gets its own
  // message.
  if (std::memcmp(key.key_id.data(), signature->data() + kAlgorithmSize, kKeyIdSize) != 0) {
    return make_error("the signature was made with another key");
  }
  const std::string_view signature_bytes =
      std::string_view(*signature).substr(kAlgorithmSize + kKeyIdSize);

  std::string digest;
  std::string_view signed_message = data;
  if (algorithm == "ED") {
    // crypto_generichash_BYTES_MAX gives the 64-byte BLAKE2b digest, which is what the key signed
    // in the prehashed form.
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       bytes_of(data), data.size(), nullptr, 0);
    signed_message = digest;
  }
  if (crypto_sign_verify_detached(bytes_of(signature_bytes), bytes_of(signed_message),
                                  signed_message.size(), key.public_key.data()) != 0) {
    return make_error("the signature does not match the file");
  }

  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return make_error("the global signature is damaged");
  }
  // The global signature covers the 64 signature bytes, without algorithm or key id, followed by
  // the trusted comment as it stands after its prefix.
  std::string covered(signature_bytes);
  covered += trusted_comment;
  if (crypto_sign_verify_detached(bytes_of(*global), bytes_of(covered), covered.size(),
                                  key.public_key.data()) != 0) {
    return make_error("the trusted comment does not match its signature");
  }
  return std::string(trusted_comment);
}

}  // namespace vandrel
