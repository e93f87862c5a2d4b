#pragma once

// The bridge's message form, as the pages' global script speaks it:
//   - A call is posted to the script message handler named kBridgeHandlerName as one string, the
//     JSON text {"id": n, "cmd": name, "args": value}: n a positive integer unique in the page,
//     args the page's argument value ({} when it sent none).
//   - The native side answers once per id by evaluating bridge_answer_script(...) in the page:
//     window.__VANDREL_BRIDGE__.resolve(n, value) settles the promise with the result,
//     window.__VANDREL_BRIDGE__.reject(n, value) fails it with the error value (for the program's
//     commands, the error text as a JSON string). A second answer for an id does nothing.
//   - A call that cannot be posted (no handler, arguments that JSON cannot hold) fails at once
//     with the error's text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_tree.h"
#include "util/result.h"

namespace vandrel {

inline constexpr std::string_view kBridgeHandlerName = "vandrel";

// How deep a message may nest, the message object itself at depth 0: copying, printing and
// freeing a JSON value recurse once per level.
inline constexpr int kMaxBridgeDepth = kMaxJsonDepth;

struct BridgeCall {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json args;
  // Set when the call is to be rejected at once with this text, before it reaches any command:
  // the message is nested deeper than kMaxBridgeDepth. `command` and `args` are then empty.
  std::optional<std::string> refusal;
};

// Reads one posted message; fails on anything but the form above. The nesting is bounded while
// the text is read, without recursion, so a message of any depth costs no stack; one nested too
// deep still names its call when its `id` can be read.
Result<BridgeCall> parse_bridge_message(std::string_view message);

// The script that settles call `id`: resolved with `json_value` (JSON text), or rejected with it.
// Text that is not JSON, or JSON nested deeper than kMaxJsonDepth (its top value at depth 0),
// rejects the call with a text saying so instead.
std::string bridge_answer_script(std::uint64_t id, bool resolved, std::string_view json_value);

}  // namespace vandrel
