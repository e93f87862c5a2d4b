#pragma once

// The API key, kept as one credential (service "io.vandrel.desktop", user "api_key") whose
// secret is the key's text.

#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_backend.h"
#include "util/result.h"

namespace vandrel {

class App;

// The credential that holds the key.
Result<CredentialId> credential_entry();

// The stored key; none for a missing or unreadable credential or a secret that is not text.
std::optional<std::string> read_api_key(const App& app);

// Whether a key is stored, asked of the store without reading the key or unlocking anything
// (CredentialBackend::find); false also when the store cannot be asked. May wait for the store,
// never for the user.
bool api_key_stored(const App& app);

// Stores `key` unchanged, replacing an earlier one. Keys over 1,280 UTF-16 code units fail
// without touching the store.
Status store_api_key(const App& app, std::string_view key);

// Deletes the stored key; fails when none is stored.
Status erase_api_key(const App& app);

}  // namespace vandrel
