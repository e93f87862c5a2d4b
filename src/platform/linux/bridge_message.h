#pragma once

// The messages of the page bridge. A page posts {"id": n, "name": command, "args": {...}} to the
// bridge's script message handler; the answer goes back as a call of the page's answer function
// with the id, whether the call succeeded, and the JSON value.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

struct BridgeMessage {
  uint64_t id = 0;
  std::string name;
  nlohmann::json args;  // an object; {} when the page sent none
};

// The call in a posted message's JSON text, or nothing when it is not a call (no unsigned
// integer id, no text name, or args present and not an object).
std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The script that settles call `id` in the page: `answer_function`(id, ok, value).
std::string bridge_answer_script(std::string_view answer_function, uint64_t id, bool ok,
                                 const nlohmann::json& value);

}  // namespace vandrel
