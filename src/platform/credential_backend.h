#pragma once

// The system's credential store, holding each secret as text under a service and a user name.
// How the text is kept is the store's own form; what it gives back is the text's UTF-8 bytes.
//
// Error texts are the store's own descriptions: "No matching entry found in secure storage",
// "Platform secure storage failure: …" or "Couldn't access platform secure storage: …".

#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";
// Followed by the store's own message.
inline constexpr const char* kStoreFailurePrefix = "Platform secure storage failure: ";
inline constexpr const char* kNoAccessPrefix = "Couldn't access platform secure storage: ";

struct CredentialId {
  std::string service;
  std::string user;
};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // The stored text; an error also when the store's form of it cannot be read as text.
  virtual Result<std::string> read(const CredentialId& id) = 0;
  // Creates the credential or replaces its secret with `text`, which is UTF-8.
  virtual Status write(const CredentialId& id, std::string_view text) = 0;
  virtual Status remove(const CredentialId& id) = 0;
  // Looks for the credential without its secret: nothing is read, unlocked or prompted for.
  // Succeeds when it is stored, fails with kNoEntryText when it is not, and with another error
  // when the store cannot be asked.
  virtual Status find(const CredentialId& id) = 0;
};

}  // namespace vandrel
