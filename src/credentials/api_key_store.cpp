#include "credentials/api_key_store.h"

#include "app/app.h"
#include "app/identity.h"
#include "credentials/secret_encoding.h"

namespace vandrel {

namespace {

constexpr const char* kApiKeyUser = "api_key";
// What the platform's credential store holds at most for one secret: 1,280 UTF-16 code units.
constexpr size_t kMaxSecretBytes = 2560;

}  // namespace

Result<CredentialId> credential_entry() {
  return CredentialId{.service = kBundleIdentifier, .user = kApiKeyUser};
}

std::optional<std::string> read_api_key(const App& app) {
  auto id = credential_entry();
  if (!id) return std::nullopt;
  auto secret = app.credentials().read(*id);
  if (!secret) return std::nullopt;
  return utf8_from_utf16le(*secret);
}

Status store_api_key(const App& app, std::string_view key) {
  auto id = credential_entry();
  if (!id) return make_error(id.error());
  auto secret = utf16le_from_utf8(key);
  if (!secret) return make_error(secret.error());
  if (secret->size() > kMaxSecretBytes)
    return make_error("The secret is too long: at most 2560 bytes (1280 UTF-16 code units)");
  return app.credentials().write(*id, *secret);
}

Status erase_api_key(const App& app) {
  auto id = credential_entry();
  if (!id) return make_error(id.error());
  return app.credentials().remove(*id);
}

}  // namespace vandrel
