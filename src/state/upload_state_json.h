#pragma once

// The text of state.json and its reading rules.

#include <string>
#include <string_view>
#include <unordered_map>

#include "state/upload_state.h"
#include "util/json_tree.h"
#include "util/result.h"

namespace vandrel {

// Reads the records from JSON text: an object whose member `files` (given once) holds the
// records map, or an array of exactly that one map. Other members are skipped.
Result<UploadState> read_upload_state(std::string_view json_text);

// Reads the records map: any text as key, the later of two equal keys winning; each record an
// object (`path`, `status` and `ts` strings, `document_id` a string, null or missing, others
// skipped, none twice) or an array of exactly those four in order.
Result<std::unordered_map<std::string, FileRecord>> deserialize_file_records(const JsonNode& map);

// Two-space pretty JSON with the records in the map's order, without a line feed at the end.
std::string upload_state_text(const UploadState& state);

// The pieces of that text: with records it is kStateTextOpening, each record's text with
// kStateTextBetween between two of them, then kStateTextClosing; without, kStateTextEmpty.
inline constexpr std::string_view kStateTextEmpty = "{\n  \"files\": {}\n}";
inline constexpr std::string_view kStateTextOpening = "{\n  \"files\": {\n";
inline constexpr std::string_view kStateTextBetween = ",\n";
inline constexpr std::string_view kStateTextClosing = "\n  }\n}";
// One record as a member of the records map, indented, without a separator.
std::string file_record_text(const std::string& key, const FileRecord& record);

}  // namespace vandrel
