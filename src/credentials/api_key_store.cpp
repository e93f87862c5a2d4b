#include "credentials/api_key_store.h"

#include "app/app.h"
#include "app/identity.h"
#include "util/utf16.h"

namespace vandrel {

namespace {

constexpr const char* kApiKeyUser = "api_key";
// What the Credential Manager holds at most for one secret, 2,560 bytes of UTF-16; every store
// keeps to it, so that a key fits wherever the program runs.
constexpr size_t kMaxSecretUnits = 1280;

}  // namespace

Result<CredentialId> credential_entry() {
  return CredentialId{.service = kBundleIdentifier, .user = kApiKeyUser};
}

std::optional<std::string> read_api_key(const App& app) {
  auto id = credential_entry();
  if (!id) return std::nullopt;
  auto secret = app.credentials().read(*id);
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

bool api_key_stored(const App& app) {
  auto id = credential_entry();
  return id && app.credentials().find(*id).ok();
}

Status store_api_key(const App& app, std::string_view key) {
  auto id = credential_entry();
  if (!id) return make_error(id.error());
  const auto units = utf16_length(key);
  if (!units) return make_error("The API key is not valid UTF-8 text");
  if (*units > kMaxSecretUnits)
    return make_error("The secret is too long: at most 1280 UTF-16 code units");
  return app.credentials().write(*id, key);
}

Status erase_api_key(const App& app) {
  auto id = credential_entry();
  if (!id) return make_error(id.error());
  return app.credentials().remove(*id);
}

}  // namespace vandrel
