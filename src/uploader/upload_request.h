#pragma once

// One attempt to upload a document: a POST of the file as a one-part multipart/form-data body to
// the documents endpoint, and the reading of the service's answer. Nothing is kept between
// attempts and nothing is written locally.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "uploader/file_digest.h"

namespace vandrel {

// The longest document id taken; a longer one is no id the program keeps or asks for.
inline constexpr size_t kMaxDocumentIdBytes = 256;
// The longest refusal reason shown and logged as sent; a longer one is cut to this, then "…".
inline constexpr size_t kMaxReasonBytes = 1024;

// The first element of `results` in a 2xx answer, as the program reads it.
struct UploadResult {
  // As sent: "created", "duplicate", "failed" or any other text (which counts as created);
  // "created" when absent or not text.
  std::string status = "created";
  // A text of at most kMaxDocumentIdBytes as sent, or an integer within the signed 64-bit range
  // in decimal; none otherwise.
  std::optional<std::string> document_id;
  // As sent, cut at a character boundary past kMaxReasonBytes; "unknown" when absent or not
  // text.
  std::string reason = "unknown";

  bool operator==(const UploadResult&) const = default;
};

// `api_base` without its trailing "/" characters, then "/api/v1/documents".
std::string documents_url(std::string_view api_base);

// "Bearer KEY" when the header is "authorization" in any case of A-Z; the bare key otherwise.
std::string api_key_header_value(std::string_view api_key_header, std::string_view key);

// The MIME type for the path's extension (letter case ignored); "application/octet-stream" for
// none or an unknown one.
std::string mime_for_path(const std::filesystem::path& path);

// Sends `content.byte_count` bytes of `file` (open for reading, from its current position) as
// the part named `upload_field` with `file_name` and `mime`, and the key in the header
// `key_header`. The file is streamed in chunks of at most 4,096 bytes and never held whole in
// memory (it is read at most 1 MiB ahead); a new boundary is drawn for every call. When the file
// yields fewer or more bytes than declared, or bytes whose SHA-256 is not `content.sha256`, the
// attempt ends as a sending error before the closing boundary, so the service never takes other
// content for the one measured. Gives the answer, whatever its status, or the client's transport
// error.
HttpResult send_upload(HttpClient& client, const std::string& url, const std::string& key_header,
                       const std::string& key_value, std::string_view upload_field,
                       std::string_view file_name, std::string_view mime, std::FILE* file,
                       const FileDigest& content);

// Reads the body of a 2xx answer; anything but an object whose `results` starts with a non-empty
// object gives the defaults.
UploadResult read_upload_answer(const nlohmann::json& body);

}  // namespace vandrel
