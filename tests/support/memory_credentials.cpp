/*
 * Keeps secrets in a map keyed by service and user, guarded by one mutex; each call first returns
 * the error set by fail_with, if there is one.
 */
#include "support/memory_credentials.h"

namespace vandrel::test {

Result<std::string> MemoryCredentials::read(const CredentialId& id) {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  auto it = secrets_.find({id.service, id.user});
  // A missing entry answers with kNoEntryText, which remove and find give as well.
  if (it == secrets_.end()) return make_error(kNoEntryText);
  return it->second;
}

Status MemoryCredentials::write(const CredentialId& id, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  // Writing the same service and user again replaces the stored secret.
  secrets_[{id.service, id.user}] = std::string(text);
  return {};
}

Status MemoryCredentials::remove(const CredentialId& id) {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  // erase returns zero when nothing was stored, so removing the same entry a second time fails.
  if (secrets_.erase({id.service, id.user}) == 0) return make_error(kNoEntryText);
  return {};
}

Status MemoryCredentials::find(const CredentialId& id) {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  if (!secrets_.contains({id.service, id.user})) return make_error(kNoEntryText);
  return {};
}

void MemoryCredentials::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

}  // namespace vandrel::test
