#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_backend.h"

namespace vandrel::test {

// An in-memory credential store with the real store's answers, for tests of code that only
// needs some key stored (the credential tests use the real Secret Service).
class MemoryCredentials final : public CredentialBackend {
 public:
  Result<std::string> read(const CredentialId& id) override;
  Status write(const CredentialId& id, std::string_view text) override;
  Status remove(const CredentialId& id) override;
  Status find(const CredentialId& id) override;

  // Makes every call fail with `error` (empty: work normally).
  void fail_with(std::string error);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::string error_;
};

}  // namespace vandrel::test
