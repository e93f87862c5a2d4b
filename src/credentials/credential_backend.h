#pragma once

// The system's credential store, holding secrets as bytes under a service and a user name.
//
// Error texts are the store's own descriptions: "No matching entry found in secure storage",
// "Platform secure storage failure: …" or "Couldn't access platform secure storage: …".

#include <string>

#include "credentials/secret_bytes.h"
#include "util/result.h"

namespace vandrel {

struct CredentialId {
  std::string service;
  std::string user;
};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  virtual Result<SecretBytes> read(const CredentialId& id) = 0;
  // Creates the credential or replaces its secret.
  virtual Status write(const CredentialId& id, const SecretBytes& secret) = 0;
  virtual Status remove(const CredentialId& id) = 0;
};

inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";
// Followed by the store's own message.
inline constexpr const char* kStoreFailurePrefix = "Platform secure storage failure: ";
inline constexpr const char* kNoAccessPrefix = "Couldn't access platform secure storage: ";

}  // namespace vandrel
