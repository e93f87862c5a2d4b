#pragma once

// The credential store over the Secret Service (libsecret). Each credential is one item of the
// default collection, found by its service and user attributes, whose secret is kept as bytes
// ("application/octet-stream").

#include "credentials/credential_backend.h"

namespace vandrel {

class SecretServiceCredentials final : public CredentialBackend {
 public:
  Result<SecretBytes> read(const CredentialId& id) override;
  Status write(const CredentialId& id, const SecretBytes& secret) override;
  Status remove(const CredentialId& id) override;
};

}  // namespace vandrel
