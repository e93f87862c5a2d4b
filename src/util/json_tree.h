#pragma once

// Strict JSON reading into a tree that keeps what a typed reader needs and a generic JSON value
// loses: members in document order, names given twice included. Only the members a reader asks
// for are stored; the rest are checked for well-formedness and dropped, so a skipped value of any
// size or depth costs nothing.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vandrel {

struct JsonNode {
  enum class Kind { kNull, kBoolean, kInteger, kFloat, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  // How a reading error names this value: `string "x"`, `integer 3`, `sequence`, `map`...
  std::string describe() const;
};

struct JsonTreeShape {
  // Arrays and objects nested deeper than this (the top value is at depth 0) are kept as their
  // kind alone, without content.
  int max_depth = 0;
  // Whether to keep the member `name` of an object at `depth`.
  std::function<bool(int depth, std::string_view name)> keep_member;
};

// Parses `text` as one strict JSON value (no comments, no trailing commas) with only space, tab,
// line feed and carriage return around it. A byte-order mark or bytes that are not UTF-8 make
// the text invalid. The error text says what is wrong and where.
Result<JsonNode> read_json_tree(std::string_view text, const JsonTreeShape& shape);

// "invalid type: <what node is>, expected <expected>".
Error invalid_type(const JsonNode& node, std::string_view expected);

// How deep a generic JSON value from outside may nest, the top value at depth 0: copying,
// printing and freeing such a value recurse once per level.
inline constexpr int kMaxJsonDepth = 128;

// Parses `text` as a generic JSON value. Gives a discarded value when the text is not JSON or
// an array or object opens deeper than kMaxJsonDepth; reading stops at the first such opening,
// so a text of any depth costs no more than its first levels.
nlohmann::json parse_json_within_depth(std::string_view text);

}  // namespace vandrel
