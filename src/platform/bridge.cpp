/*
 * Settles page calls through Responder and builds the shell's rejection texts. A Responder answers
 * once: settle sets answered_ under the mutex and takes the delivery callback out, so a later
 * resolve, reject or the destructor's fallback finds answered_ set and returns. The text builders
 * put names and keys in backticks; bridge_not_found("open") gives "command `open` not found".
 */
#include "platform/bridge.h"

#include "util/json_text.h"

namespace vandrel {

namespace {

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

Responder::~Responder() {
  // An answer given earlier makes this a no-op through settle's check; an unanswered call is
  // rejected here so the page's promise still settles.
  if (!answered()) reject_with_text("the command ended without an answer");
}

void Responder::reject_with_text(std::string_view text) { reject(json_string_text(text)); }

bool Responder::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void Responder::settle(bool resolved, std::string json) {
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    // Moving the callback out under the lock and calling it after the lock is released means a
    // deliver that calls back into this responder, such as answered(), does not wait on the same
    // non-recursive mutex.
    deliver = std::move(deliver_);
  }
  if (deliver) deliver(resolved, std::move(json));
}

std::string bridge_not_found(std::string_view command) {
  return "command " + quoted(command) + " not found";
}

std::string bridge_missing_argument(std::string_view command, std::string_view key) {
  return "command " + quoted(command) + " is missing its required argument " + quoted(key);
}

std::string bridge_invalid_argument(std::string_view command, std::string_view key,
                                    std::string_view reason) {
  return "command " + quoted(command) + " was given an invalid argument " + quoted(key) + ": " +
         std::string(reason);
}

std::string bridge_state_not_registered(std::string_view command, std::string_view key,
                                        std::string_view type_name) {
  return "command " + quoted(command) + " needs the state " + quoted(key) + " (" +
         std::string(type_name) + "), which is not registered";
}

std::string bridge_raw_arguments(std::string_view command) {
  return "command " + quoted(command) + " takes a JSON object of arguments, not raw bytes";
}

std::string bridge_too_deep(int max_depth) {
  return "the call is nested deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace vandrel
