#include "platform/bridge_message.h"

#include "platform/bridge.h"

namespace vandrel {

Result<BridgeCall> parse_bridge_message(std::string_view message) {
  // nlohmann's parser keeps its own stack of open values; arrays and objects past the bound are
  // dropped as they open, so the tree that is built stays shallow.
  bool too_deep = false;
  const auto bound_depth = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                       nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth > kMaxBridgeDepth) too_deep = true;
    return !(opens && depth > kMaxBridgeDepth);
  };
  nlohmann::json parsed = nlohmann::json::parse(message, bound_depth, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return make_error("bridge message is not a JSON object");
  }
  auto id = parsed.find("id");
  auto cmd = parsed.find("cmd");
  auto args = parsed.find("args");
  if (id == parsed.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) {
    return make_error("bridge message without a call id");
  }
  if (too_deep) {
    return BridgeCall{.id = id->get<std::uint64_t>(), .refusal = bridge_too_deep(kMaxBridgeDepth)};
  }
  if (cmd == parsed.end() || !cmd->is_string()) {
    return make_error("bridge message without a command name");
  }
  return BridgeCall{.id = id->get<std::uint64_t>(),
                    .command = cmd->get<std::string>(),
                    .args = args == parsed.end() ? nlohmann::json::object() : std::move(*args)};
}

std::string bridge_answer_script(std::uint64_t id, bool resolved, std::string_view json_value) {
  // Printing recurses once per level, so an answer nested past the bound is refused as it is read.
  nlohmann::json value = parse_json_within_depth(json_value);
  if (value.is_discarded()) {
    resolved = false;
    value = "the command's answer is not JSON";
  }
  // JSON text is a JavaScript expression; dumped anew, nothing but the value reaches the page.
  return std::string("window.__VANDREL_BRIDGE__.") + (resolved ? "resolve(" : "reject(") +
         std::to_string(id) + ", " +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace vandrel
