#include "util/json_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/json_text.h"
#include "util/utf8.h"

namespace vandrel {

namespace {

using json = nlohmann::json;

// Builds the tree from the parser's events. Containers being filled are kept on a stack of
// pointers: a parent's vector grows only after its open child has been closed and popped.
class TreeBuilder final : public json::json_sax_t {
 public:
  explicit TreeBuilder(const JsonTreeShape& shape) : shape_(shape) {}

  JsonNode& root() { return root_; }
  const std::string& error() const { return error_; }

  bool null() override { return scalar(JsonNode{}); }
  bool boolean(bool value) override {
    return scalar(JsonNode{.kind = JsonNode::Kind::kBoolean, .boolean = value});
  }
  bool number_integer(number_integer_t value) override {
    return scalar(JsonNode{.kind = JsonNode::Kind::kInteger, .text = std::to_string(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(JsonNode{.kind = JsonNode::Kind::kInteger, .text = std::to_string(value)});
  }
  bool number_float(number_float_t, const string_t& text) override {
    return scalar(JsonNode{.kind = JsonNode::Kind::kFloat, .text = text});
  }
  bool string(string_t& value) override {
    return scalar(JsonNode{.kind = JsonNode::Kind::kString, .text = std::move(value)});
  }
  bool binary(binary_t&) override { return scalar(JsonNode{}); }  // not produced by JSON text

  bool start_object(std::size_t) override { return open(JsonNode::Kind::kObject); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    const int depth = static_cast<int>(open_.size()) - 1;
    if (shape_.keep_member && shape_.keep_member(depth, name)) {
      key_ = std::move(name);
    } else {
      drop_next_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Drops nlohmann's "[json.exception.parse_error.101] " prefix.
    std::string_view what = e.what();
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
    error_ = std::string(what);
    return false;
  }

 private:
  // Places a new value where the parser stands; gives nullptr when the value is dropped.
  JsonNode* place(JsonNode node) {
    if (skipping_ > 0) return nullptr;
    if (drop_next_) {
      drop_next_ = false;
      return nullptr;
    }
    if (open_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    JsonNode& parent = *open_.back();
    if (parent.kind == JsonNode::Kind::kArray) return &parent.items.emplace_back(std::move(node));
    return &parent.members.emplace_back(std::move(key_), std::move(node)).second;
  }

  bool scalar(JsonNode node) {
    place(std::move(node));
    return true;
  }

  bool open(JsonNode::Kind kind) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    const bool too_deep = static_cast<int>(open_.size()) > shape_.max_depth;
    JsonNode* node = place(JsonNode{.kind = kind});
    if (node == nullptr || too_deep) {
      skipping_ = 1;
    } else {
      open_.push_back(node);
    }
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  const JsonTreeShape& shape_;
  JsonNode root_;
  std::vector<JsonNode*> open_;
  std::string key_;
  bool drop_next_ = false;
  int skipping_ = 0;  // nesting inside a container whose content is not kept
  std::string error_;
};

// Whether `token` is exactly a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// The parser refuses a number beyond the range of a double even inside a value that is only
// passed over, though such a number is well-formed JSON. Each one is read as the float 0e0
// instead, padded with blanks to its length so that error positions stay where they were; a
// field never holds a number, so the value itself is never used.
std::string tame_overflowing_numbers(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '"') {  // pass over a string, escapes included
      for (++i; i < out.size() && out[i] != '"'; ++i)
        if (out[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < out.size() &&
           std::string_view("0123456789+-.eE").find(out[end]) != std::string_view::npos)
      ++end;
    const std::string token = out.substr(i, end - i);
    if (is_json_number(token) && std::isinf(std::strtod(token.c_str(), nullptr)))
      out.replace(i, token.size(), "0e0" + std::string(token.size() - 3, ' '));
    i = end;
  }
  return out;
}

struct TooDeep {};

}  // namespace

nlohmann::json parse_json_within_depth(std::string_view text) {
  const auto bound_depth = [](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth > kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), bound_depth, /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return json(json::value_t::discarded);
  }
}

std::string JsonNode::describe() const {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBoolean:
      return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::kInteger:
      return "integer `" + text + "`";
    case Kind::kFloat:
      return "floating point `" + text + "`";
    case Kind::kString:
      return "string " + json_string_text(text);
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "value";
}

Error invalid_type(const JsonNode& node, std::string_view expected) {
  return make_error("invalid type: " + node.describe() + ", expected " + std::string(expected));
}

Result<JsonNode> read_json_tree(std::string_view text, const JsonTreeShape& shape) {
  // The parser would pass over a byte-order mark silently; here it is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return make_error("byte-order mark before the value at line 1 column 1");
  }
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  // The parser takes a NUL byte for the end of the text and would accept what follows it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto line_start = text.rfind('\n', nul);
    const auto line = 1 + std::count(text.begin(), text.begin() + nul, '\n');
    const auto column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return make_error("invalid character NUL at line " + std::to_string(line) + ", column " +
                      std::to_string(column));
  }
  const std::string tamed = tame_overflowing_numbers(text);
  TreeBuilder builder(shape);
  const bool ok = json::sax_parse(tamed.begin(), tamed.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return make_error(builder.error());
  return std::move(builder.root());
}

}  // namespace vandrel
