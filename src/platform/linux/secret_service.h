#pragma once

// The credential store over the Secret Service (libsecret). Each credential is one item of the
// default collection, found by its service and user attributes, whose secret is its text
// (secret_text.h). An item of the form that earlier versions wrote still reads; the next write
// replaces it with text.
//
// A locked collection (a login keyring still locked at autostart) is unlocked by the service's
// prompt, which waits for the user. A read asks for that prompt only until the user has
// dismissed it once in the life of this store; later reads take a locked item for no secret,
// until the collection is unlocked by other means. Storing is the user's own act and may ask
// again. find() asks only for the item's existence, which the service answers for a locked
// item too: it neither prompts nor loads a secret, but it is a D-Bus round trip that waits on
// the service, so it is no call for the GTK main thread either.

#include <mutex>

#include "platform/credential_backend.h"

namespace vandrel {

class SecretServiceCredentials final : public CredentialBackend {
 public:
  // Connects to the service and opens a session with it on a thread of its own, so that the
  // first read does not wait for that on its caller's thread. Reads and prompts for nothing.
  void connect_in_background();

  Result<std::string> read(const CredentialId& id) override;
  Status write(const CredentialId& id, std::string_view text) override;
  Status remove(const CredentialId& id) override;
  Status find(const CredentialId& id) override;

 private:
  // Held across a prompt, so that reads at the same time ask the user once.
  std::mutex unlock_mutex_;
  bool unlock_dismissed_ = false;
};

}  // namespace vandrel
