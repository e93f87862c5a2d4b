/*
 * Reads settings from JSON and writes them back as text. read_app_config parses a shallow tree
 * that keeps only known top-level members, then branches on its kind. read_object matches members
 * to fields by name, and read_array takes items by position in kFieldOrder. Both start from
 * default_config and fill fields through read_field, which checks each value's JSON kind and stops
 * at the first mismatch. app_config_text writes the five fields in the same order that the array
 * form reads them.
 */
#include "config/config_json.h"

#include <array>

#include "util/json_text.h"
#include "util/json_tree.h"

namespace vandrel {

namespace {

// These are the array form's positions. read_object also indexes its seen flags by the enum's
// value, so each ConfigField value must stay below this array's size of 5.
constexpr std::array kFieldOrder = {ConfigField::kApiBase, ConfigField::kApiKeyHeader,
                                    ConfigField::kUploadField, ConfigField::kWatchFolders,
                                    ConfigField::kAutostart};

// This record name appears in the wrong-kind and wrong-length error texts.
constexpr const char* kRecordName = "struct AppConfig";

Status read_text(const JsonNode& node, std::string& out) {
  if (node.kind != JsonNode::Kind::kString) return invalid_type(node, "a string");
  out = node.text;
  return {};
}

Status read_field(const JsonNode& node, ConfigField field, AppConfig& config) {
  switch (field) {
    case ConfigField::kApiBase:
      return read_text(node, config.api_base);
    case ConfigField::kApiKeyHeader:
      return read_text(node, config.api_key_header);
    case ConfigField::kUploadField:
      return read_text(node, config.upload_field);
    case ConfigField::kWatchFolders: {
      if (node.kind != JsonNode::Kind::kArray) return invalid_type(node, "a sequence");
      // Folders are collected in a fresh vector and moved in only once every item is a string.
      std::vector<std::string> folders(node.items.size());
      for (std::size_t i = 0; i < folders.size(); ++i) {
        if (auto read = read_text(node.items[i], folders[i]); !read) return read;
      }
      config.watch_folders = std::move(folders);
      return {};
    }
    case ConfigField::kAutostart:
      if (node.kind != JsonNode::Kind::kBoolean) return invalid_type(node, "a boolean");
      config.autostart = node.boolean;
      return {};
  }
  // Reached only for a value outside the enum.
  return {};
}

Result<AppConfig> read_object(const JsonNode& node) {
  AppConfig config = default_config();
  std::array<bool, kFieldOrder.size()> seen{};
  for (const auto& [name, value] : node.members) {
    // The dereference holds because keep_member in read_app_config drops any top-level member that
    // visit_config_field does not name.
    const ConfigField field = *visit_config_field(name);  // only fields are kept
    bool& was_seen = seen[static_cast<std::size_t>(field)];
    // For example, {"autostart":true,"autostart":false} fails with duplicate field `autostart`.
    if (was_seen) return make_error("duplicate field `" + name + "`");
    was_seen = true;
    if (auto read = read_field(value, field, config); !read) return make_error(read.error());
  }
  return config;
}

Result<AppConfig> read_array(const JsonNode& node) {
  AppConfig config = default_config();
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    // A six-item array fails at i = 5 with "invalid length 6, expected struct AppConfig with 5
    // elements". A shorter array leaves the remaining fields at their defaults.
    if (i == kFieldOrder.size()) {
      return make_error("invalid length " + std::to_string(node.items.size()) + ", expected " +
                        kRecordName + " with 5 elements");
    }
    if (auto read = read_field(node.items[i], kFieldOrder[i], config); !read) {
      return make_error(read.error());
    }
  }
  return config;
}

}  // namespace

Result<AppConfig> read_app_config(std::string_view json_text) {
  // The fields hold at most an array of strings, so nothing below depth 1 needs its content.
  const JsonTreeShape shape{
      .max_depth = 1,
      .keep_member = [](int depth,
                        std::string_view name) { return depth == 0 && visit_config_field(name); },
  };
  auto tree = read_json_tree(json_text, shape);
  if (!tree) return make_error(tree.error());
  // Any other top-level kind, such as a string or number, is refused with the record's name.
  switch (tree->kind) {
    case JsonNode::Kind::kObject:
      return read_object(*tree);
    case JsonNode::Kind::kArray:
      return read_array(*tree);
    default:
      return invalid_type(*tree, kRecordName);
  }
}

std::string app_config_text(const AppConfig& config) {
  const auto text_member = [](std::string_view name, const std::string& value) {
    return "  \"" + std::string(name) + "\": " + json_string_text(value) + ",\n";
  };
  // An empty folder list is written as "[]" on one line. Otherwise each folder goes on its own
  // line, indented four spaces, and the closing bracket is indented two.
  std::string out = "{\n";
  out += text_member("api_base", config.api_base);
  out += text_member("api_key_header", config.api_key_header);
  out += text_member("upload_field", config.upload_field);
  out += "  \"watch_folders\": [";
  if (!config.watch_folders.empty()) {
    for (std::size_t i = 0; i < config.watch_folders.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      out += json_string_text(config.watch_folders[i]);
    }
    out += "\n  ";
  }
  out += "],\n";
  // autostart is written last, so it is the only member without a trailing comma.
  out += config.autostart ? "  \"autostart\": true\n}" : "  \"autostart\": false\n}";
  return out;
}

}  // namespace vandrel
