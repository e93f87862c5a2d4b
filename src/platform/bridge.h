#pragma once

// The command bridge between the local pages and the program: a page's call arrives as a
// BridgeRequest, and its Responder settles the page's promise exactly once.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vandrel {

// Settles one page call. The first answer wins; later ones are dropped. A responder that goes
// away unanswered rejects the call, so a page never waits for ever. Safe to use from any
// thread: `deliver` is called on the thread that answers and must itself hand the answer over
// to the main thread if the web view needs that.
class Responder {
 public:
  // `resolved` true: `json` is the JSON text of the result; false: the JSON text of the
  // rejection value (the error text as a JSON string, for every rejection of the program).
  using Deliver = std::function<void(bool resolved, std::string json)>;

  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json_text) { settle(true, std::move(json_text)); }
  void reject(std::string json_value_text) { settle(false, std::move(json_value_text)); }
  // Rejects with `text` as a JSON string.
  void reject_with_text(std::string_view text);
  bool answered() const;

 private:
  void settle(bool resolved, std::string json);
  mutable std::mutex mutex_;
  Deliver deliver_;
  bool answered_ = false;
};

struct BridgeRequest {
  // The command name, as the page's script spelled it.
  std::string command;
  // The argument object's JSON text as the page sent it ("{}" when it sent none), or the raw
  // bytes when `raw_args` is set.
  std::string args = "{}";
  bool raw_args = false;
  // The label of the window whose page made the call.
  std::string window_label;
  std::unique_ptr<Responder> responder;
};

// Takes a request and returns true when it is one of the program's commands; it has then been
// answered or will be. False leaves the request (and its responder) with the caller, which
// rejects it with bridge_not_found.
using CommandHandler = std::function<bool(BridgeRequest& request)>;

// The shell's own rejection texts.
std::string bridge_not_found(std::string_view command);
std::string bridge_missing_argument(std::string_view command, std::string_view key);
std::string bridge_invalid_argument(std::string_view command, std::string_view key,
                                    std::string_view reason);
std::string bridge_state_not_registered(std::string_view command, std::string_view key,
                                        std::string_view type_name);
std::string bridge_raw_arguments(std::string_view command);
std::string bridge_too_deep(int max_depth);

}  // namespace vandrel
