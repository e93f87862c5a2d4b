/*
 * Reads and answers the page bridge's calls with nlohmann::json. The parse runs without
 * exceptions, so malformed text comes back discarded and fails the object check.
 */
#include "platform/linux/bridge_message.h"

namespace vandrel {

std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text) {
  const auto message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  const auto name = message.find("name");
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  if (name == message.end() || !name->is_string()) return std::nullopt;
  BridgeMessage call{id->get<uint64_t>(), name->get<std::string>(), nlohmann::json::object()};
  // A null args counts as none: {"id":1,"name":"x","args":null} yields args {}.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return std::nullopt;
    call.args = *args;
  }
  return call;
}

std::string bridge_answer_script(std::string_view answer_function, uint64_t id, bool ok,
                                 const nlohmann::json& value) {
  // ASCII-only JSON is a valid script expression whatever the value holds (U+2028 included).
  std::string script(answer_function);
  script += '(';
  script += std::to_string(id);
  script += ok ? ",true," : ",false,";
  script += value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  script += ");";
  return script;
}

}  // namespace vandrel
