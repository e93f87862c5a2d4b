#pragma once

// Checking a minisign signature: the key id, the Ed25519 signature over the file (over its
// BLAKE2b-512 digest in the prehashed form "ED", over the bytes themselves in the legacy form
// "Ed"), then the global signature over that signature and the trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// Reads a public key from the Base64 text of a minisign public-key file (its comment line, then
// the key line), or from a bare key line.
Result<MinisignKey> read_minisign_key(std::string_view base64_key_file);

// Checks `data` against the Base64 text of a minisign signature file. Succeeds only when all
// three checks pass; gives the trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view base64_signature_file,
                                    std::string_view data);

}  // namespace vandrel
