/*
 * Reads and writes the text of state.json. read_upload_state parses it through read_json_tree,
 * keeping only the `files` member, every key of the records map and the four record fields, then
 * hands the map to deserialize_file_records, which reads each record through read_record and
 * read_record_field. Writing goes the other way: file_record_text renders one record, and
 * upload_state_text joins those texts with the kStateText pieces. UploadStateCache splices records
 * into text built from the same pieces, so both give the same bytes for the same records.
 */
#include "state/upload_state_json.h"

#include <algorithm>
#include <array>

#include "util/json_text.h"

namespace vandrel {

namespace {

// The order here is the order of a record written as an array, and the index into it names the
// field both in read_record_field and in `seen`.
constexpr std::array<std::string_view, 4> kRecordFields = {"path", "status", "document_id", "ts"};

// For example, 3 items where 4 are wanted give "invalid length 3, expected struct FileRecord with
// 4 elements".
Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error("invalid length " + std::to_string(length) + ", expected " +
                    std::string(expected));
}

Status read_text(const JsonNode& node, std::string& out) {
  if (node.kind != JsonNode::Kind::kString) return invalid_type(node, "a string");
  out = node.text;
  return {};
}

// JSON null clears the document id; a missing `document_id` member never reaches this function.
Status read_optional_text(const JsonNode& node, std::optional<std::string>& out) {
  if (node.kind == JsonNode::Kind::kNull) {
    out.reset();
    return {};
  }
  if (node.kind != JsonNode::Kind::kString) return invalid_type(node, "a string or null");
  out = node.text;
  return {};
}

// Reads field `index` (in kRecordFields order) of a record.
Status read_record_field(const JsonNode& node, std::size_t index, FileRecord& record) {
  switch (index) {
    case 0:
      return read_text(node, record.path);
    case 1:
      return read_text(node, record.status);
    case 2:
      return read_optional_text(node, record.document_id);
    // Index 3, `ts`; read_record passes no index above 3.
    default:
      return read_text(node, record.ts);
  }
}

Result<FileRecord> read_record(const JsonNode& node) {
  FileRecord record;
  if (node.kind == JsonNode::Kind::kArray) {
    if (node.items.size() != kRecordFields.size()) {
      return invalid_length(node.items.size(), "struct FileRecord with 4 elements");
    }
    for (std::size_t i = 0; i < kRecordFields.size(); ++i) {
      if (auto read = read_record_field(node.items[i], i, record); !read) {
        return make_error(read.error());
      }
    }
    return record;
  }
  if (node.kind != JsonNode::Kind::kObject) return invalid_type(node, "struct FileRecord");

  // Marks each field already read, so a second one fails instead of overwriting the first.
  std::array<bool, kRecordFields.size()> seen{};
  for (const auto& [name, value] : node.members) {
    std::size_t index = 0;
    while (kRecordFields[index] != name) ++index;  // only the four fields are kept
    if (seen[index]) return make_error("duplicate field `" + name + "`");
    seen[index] = true;
    if (auto read = read_record_field(value, index, record); !read) return make_error(read.error());
  }
  // `document_id` (index 2) may be absent; the other three must each appear.
  for (std::size_t index : {0u, 1u, 3u}) {
    if (!seen[index])
      return make_error("missing field `" + std::string(kRecordFields[index]) + "`");
  }
  return record;
}

}  // namespace

std::string file_record_text(const std::string& key, const FileRecord& record) {
  std::string out = "    " + json_string_text(key) + ": {\n";
  out += "      \"path\": " + json_string_text(record.path) + ",\n";
  out += "      \"status\": " + json_string_text(record.status) + ",\n";
  out += "      \"document_id\": ";
  out += record.document_id ? json_string_text(*record.document_id) : "null";
  out += ",\n";
  out += "      \"ts\": " + json_string_text(record.ts) + "\n";
  out += "    }";
  return out;
}

Result<std::unordered_map<std::string, FileRecord>> deserialize_file_records(const JsonNode& map) {
  if (map.kind != JsonNode::Kind::kObject) return invalid_type(map, "a map");
  std::unordered_map<std::string, FileRecord> files;
  for (const auto& [key, value] : map.members) {
    auto record = read_record(value);
    if (!record) return make_error(record.error());
    // insert_or_assign rather than insert, so a key repeated in the text keeps its last record.
    files.insert_or_assign(key, std::move(record).value());
  }
  return files;
}

Result<UploadState> read_upload_state(std::string_view json_text) {
  // The outer value (depth 0), the records map (1) and the records (2) are read; a record's
  // fields are scalars, so nothing deeper needs its content.
  const JsonTreeShape shape{
      .max_depth = 2,
      .keep_member =
          [](int depth, std::string_view name) {
            if (depth == 0) return name == "files";
            if (depth == 1) return true;
            return std::find(kRecordFields.begin(), kRecordFields.end(), name) !=
                   kRecordFields.end();
          },
  };
  auto tree = read_json_tree(json_text, shape);
  if (!tree) return make_error(tree.error());

  const JsonNode* map = nullptr;
  if (tree->kind == JsonNode::Kind::kObject) {
    for (const auto& member : tree->members) {  // only `files` is kept
      // keep_member drops every top-level name other than `files`, so a second kept member can
      // only be a second `files`.
      if (map != nullptr) return make_error("duplicate field `files`");
      map = &member.second;
    }
    if (map == nullptr) return make_error("missing field `files`");
  } else if (tree->kind == JsonNode::Kind::kArray) {
    if (tree->items.size() != 1) {
      return invalid_length(tree->items.size(), "struct UploadState with 1 element");
    }
    // The array form, `[ {records} ]`, holds the map as its only item.
    map = &tree->items.front();
  } else {
    return invalid_type(*tree, "struct UploadState");
  }
  auto files = deserialize_file_records(*map);
  if (!files) return make_error(files.error());
  return UploadState{.files = std::move(files).value()};
}

std::string upload_state_text(const UploadState& state) {
  // No records gives kStateTextEmpty rather than an opening followed straight by a closing, the
  // same text the cache starts from when it rebuilds.
  if (state.files.empty()) return std::string(kStateTextEmpty);
  std::string out(kStateTextOpening);
  bool first = true;
  for (const auto& [key, record] : state.files) {
    // The separator goes before every record but the first: with records a and b the text is
    // kStateTextOpening, a's text, kStateTextBetween, b's text, kStateTextClosing.
    if (!first) out += kStateTextBetween;
    first = false;
    out += file_record_text(key, record);
  }
  out += kStateTextClosing;
  return out;
}

}  // namespace vandrel
