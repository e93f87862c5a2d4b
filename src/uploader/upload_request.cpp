/*
 * Builds and sends one multipart upload and reads its answer. send_upload assembles the part head
 * from a random boundary, the encoded field name, the quoted display name and the MIME type. It
 * hands MultipartSource to the client as a streamed body whose declared length is the head plus
 * the digest's byte count plus the tail. read_upload_answer turns the JSON answer into an
 * UploadResult, bounding the id and the reason.
 */
#include "uploader/upload_request.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <limits>
#include <vector>

#include "config/service_address.h"
#include "uploader/file_chunks.h"
#include "util/fatal.h"

namespace vandrel {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Four random 64-bit numbers as 16 hexadecimal digits each, joined by "-": 67 characters.
std::string new_boundary() {
  std::array<uint64_t, 4> numbers{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(numbers.data()),
                 static_cast<int>(sizeof(numbers))) != 1) {
    // Without random bytes no boundary is drawn; the zeroed array is never used.
    throw FatalError("no random bytes for a multipart boundary");
  }
  std::string boundary;
  for (uint64_t number : numbers) {
    char digits[17];
    // %016 pads each number to 16 digits, so the boundary is always 4 × 16 + 3 = 67 characters.
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, number);
    if (!boundary.empty()) boundary += '-';
    boundary += digits;
  }
  return boundary;
}

bool in_name_encode_set(unsigned char c) {
  // Control bytes, space, every byte from 0x7F up and the listed punctuation force the extended
  // name*= form.
  return c <= 0x20 || c >= 0x7F ||
         std::string_view("\"#%/<>?{}`").find(static_cast<char>(c)) != std::string_view::npos;
}

// name="FIELD", or name*=utf-8''FIELD with percent escapes when the field needs any.
std::string name_parameter(std::string_view field) {
  if (std::none_of(field.begin(), field.end(),
                   [](char c) { return in_name_encode_set(static_cast<unsigned char>(c)); })) {
    // E.g. the field "file" gives name="file", while "fichier ü" gives
    // name*=utf-8''fichier%20%C3%BC.
    return "name=\"" + std::string(field) + "\"";
  }
  std::string encoded = "name*=utf-8''";
  for (char c : field) {
    auto byte = static_cast<unsigned char>(c);
    if (in_name_encode_set(byte)) {
      char escape[4];
      std::snprintf(escape, sizeof(escape), "%%%02X", byte);
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

// The display name between quotes, with \ " CR and LF each preceded by a backslash.
std::string quoted_file_name(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The body, piece by piece: the opening boundary and part head, the file, the closing boundary.
class MultipartSource {
 public:
  MultipartSource(std::string head, std::FILE* file, const FileDigest& content, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)), file_(file, content) {}

  std::optional<size_t> read(char* buffer, size_t capacity) {
    // The head is sent first, then the file, then the tail; each call fills at most capacity bytes
    // from one of them.
    if (head_sent_ < head_.size()) return copy(head_, head_sent_, buffer, capacity);
    if (!file_.finished()) {
      auto got = file_.read(buffer, capacity);
      // A read error (nullopt) is passed up to end the body, and a non-zero count is returned as
      // is; a zero count falls through to the tail.
      if (!got || *got > 0) return got;
    }
    return copy(tail_, tail_sent_, buffer, capacity);
  }

 private:
  static size_t copy(const std::string& text, size_t& sent, char* buffer, size_t capacity) {
    size_t count = std::min(capacity, text.size() - sent);
    std::copy_n(text.data() + sent, count, buffer);
    sent += count;
    return count;
  }

  const std::string head_;
  const std::string tail_;
  FileChunks file_;
  size_t head_sent_ = 0;
  size_t tail_sent_ = 0;
};

// The integer form of a JSON number, when it is an integer within the signed 64-bit range.
std::optional<std::string> integer_text(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(number);
  }
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return std::nullopt;
}

// The text cut to at most kMaxReasonBytes at a character boundary, then "…", when it is longer.
std::string bounded_reason(std::string text) {
  if (text.size() <= kMaxReasonBytes) return text;
  size_t end = kMaxReasonBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

}  // namespace

std::string documents_url(std::string_view api_base) {
  return service_url(api_base, kDocumentsPath);
}

std::string api_key_header_value(std::string_view api_key_header, std::string_view key) {
  constexpr std::string_view kAuthorization = "authorization";
  bool is_authorization =
      api_key_header.size() == kAuthorization.size() &&
      std::equal(api_key_header.begin(), api_key_header.end(), kAuthorization.begin(),
                 [](char a, char b) { return ascii_lower(a) == b; });
  // Only this exact name, ignoring ASCII case, gets the Bearer prefix; "X-Authorization" gets the
  // bare key.
  return is_authorization ? "Bearer " + std::string(key) : std::string(key);
}

std::string mime_for_path(const std::filesystem::path& path) {
  // Only the last extension counts: "scan.pdf.png" gives image/png, and a file named ".pdf" has no
  // extension.
  std::string extension = path.filename().extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the "."
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  if (extension == "pdf") return "application/pdf";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "tif" || extension == "tiff") return "image/tiff";
  if (extension == "webp") return "image/webp";
  if (extension == "heic") return "image/heic";
  if (extension == "bmp") return "image/bmp";
  return "application/octet-stream";
}

HttpResult send_upload(HttpClient& client, const std::string& url, const std::string& key_header,
                       const std::string& key_value, std::string_view upload_field,
                       std::string_view file_name, std::string_view mime, std::FILE* file,
                       const FileDigest& content) {
  const std::string boundary = new_boundary();
  std::string head = "--" + boundary + "\r\n" + "Content-Disposition: form-data; " +
                     name_parameter(upload_field) + "; filename=" + quoted_file_name(file_name) +
                     "\r\nContent-Type: " + std::string(mime) + "\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  // E.g. a 200-byte head, a 10,000-byte file and the 75-byte tail (4 + 67 + 4) give 10,275.
  const uint64_t length = head.size() + content.byte_count + tail.size();
  MultipartSource source(std::move(head), file, content, std::move(tail));

  HttpRequest request{
      .method = "POST",
      .url = url,
      .headers = {{key_header, key_value},
                  {"content-type", "multipart/form-data; boundary=" + boundary}},
      .body = StreamedBody{.length = length,
                           .read = [&source](
                                       char* buffer,
                                       size_t capacity) { return source.read(buffer, capacity); }},
  };
  // The read callback refers to source on this stack frame, so it is valid only during this send
  // call.
  return client.send(request);
}

UploadResult read_upload_answer(const nlohmann::json& body) {
  UploadResult result;
  if (!body.is_object()) return result;
  auto results = body.find("results");
  // A missing or empty results array gives the defaults: status "created", no id, reason
  // "unknown".
  if (results == body.end() || !results->is_array() || results->empty()) return result;
  const auto& first = (*results)[0];
  if (!first.is_object() || first.empty()) return result;

  if (auto status = first.find("status"); status != first.end() && status->is_string()) {
    result.status = status->get<std::string>();
  }
  if (auto id = first.find("documentId"); id != first.end()) {
    if (!id->is_string()) {
      // A numeric id becomes decimal text; a text id longer than kMaxDocumentIdBytes is dropped,
      // not cut.
      result.document_id = integer_text(*id);
    } else if (id->get_ref<const std::string&>().size() <= kMaxDocumentIdBytes) {
      result.document_id = id->get<std::string>();
    }
  }
  if (auto reason = first.find("reason"); reason != first.end() && reason->is_string()) {
    result.reason = bounded_reason(reason->get<std::string>());
  }
  return result;
}

}  // namespace vandrel
