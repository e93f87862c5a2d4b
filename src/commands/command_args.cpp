/*
 * Gives a bridge command typed access to its request's arguments. The JSON text is parsed into a
 * tree on the first member lookup and cached in object_, together with any parse error. key and
 * cfg each find their member, refusing it when it is absent or given twice, then check or convert
 * it. cfg turns the member back into text for read_app_config, and daemon fetches the registered
 * DaemonHandle state.
 */
#include "commands/command_args.h"

#include "app/app.h"
#include "app/shared_state.h"
#include "platform/bridge.h"
#include "util/json_text.h"

namespace vandrel {

namespace {

// The settings' fields hold at most an array of strings: a container below that is refused by
// its kind alone, so the tree keeps content down to the items of `cfg`'s members.
constexpr int kArgumentDepth = 3;

// At the top level only these two members are kept in the tree; below it every member is kept.
bool is_page_key(std::string_view name) { return name == "key" || name == "cfg"; }

// JSON text of a value, members in document order and names given twice kept, so the settings'
// reader judges exactly what the page sent.
std::string node_text(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBoolean:
      return node.boolean ? "true" : "false";
    case JsonNode::Kind::kInteger:
    case JsonNode::Kind::kFloat:
      // Numbers are passed on as the page wrote them, so nothing is rounded.
      return node.text;
    case JsonNode::Kind::kString:
      return json_string_text(node.text);
    case JsonNode::Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ',';
        out += node_text(node.items[i]);
      }
      return out + "]";
    }
    case JsonNode::Kind::kObject: {
      std::string out = "{";
      for (size_t i = 0; i < node.members.size(); ++i) {
        if (i > 0) out += ',';
        out += json_string_text(node.members[i].first) + ":" + node_text(node.members[i].second);
      }
      return out + "}";
    }
  }
  // Reached only for a kind outside the cases above.
  return "null";
}

}  // namespace

CommandArgs::CommandArgs(const App& app, const BridgeRequest& request)
    : app_(app), request_(request) {}

Result<std::shared_ptr<DaemonHandle>> CommandArgs::daemon() const {
  auto daemon = app_.try_state<DaemonHandle>();
  if (!daemon) {
    return make_error(bridge_state_not_registered(request_.command, "daemon", "DaemonHandle"));
  }
  return daemon;
}

Result<const JsonNode*> CommandArgs::member(std::string_view name) {
  const std::string& command = request_.command;
  // Raw arguments cannot be read as members, so every accessor refuses them.
  if (request_.raw_args) return make_error(bridge_raw_arguments(command));
  if (!object_) {
    const JsonTreeShape shape{
        .max_depth = kArgumentDepth,
        .keep_member =
            [](int depth, std::string_view member_name) {
              return depth > 0 || is_page_key(member_name);
            },
    };
    // Parsing happens only once; a failed parse stays cached, and every later lookup reports the
    // same error.
    object_ = read_json_tree(request_.args, shape);
  }
  if (!*object_) return make_error(bridge_invalid_argument(command, name, object_->error()));
  const JsonNode& object = **object_;
  if (object.kind != JsonNode::Kind::kObject) {
    return make_error(
        bridge_invalid_argument(command, name, "the arguments are not a JSON object"));
  }
  const JsonNode* found = nullptr;
  // The whole list is scanned so that a name given twice is refused, rather than the first one
  // winning.
  for (const auto& [member_name, value] : object.members) {
    if (member_name != name) continue;
    if (found) return make_error(bridge_invalid_argument(command, name, "given twice"));
    found = &value;
  }
  if (!found) return make_error(bridge_missing_argument(command, name));
  return found;
}

Result<std::string> CommandArgs::key() {
  auto node = member("key");
  if (!node) return make_error(node.error());
  if ((*node)->kind != JsonNode::Kind::kString) {
    return make_error(
        bridge_invalid_argument(request_.command, "key", invalid_type(**node, "a string").message));
  }
  return (*node)->text;
}

Result<AppConfig> CommandArgs::cfg() {
  auto node = member("cfg");
  if (!node) return make_error(node.error());
  // The member's own text, not a parsed value, is what read_app_config judges, so any invalid
  // content gets its own error message.
  auto config = read_app_config(node_text(**node));
  if (!config) return make_error(bridge_invalid_argument(request_.command, "cfg", config.error()));
  return config;
}

}  // namespace vandrel
