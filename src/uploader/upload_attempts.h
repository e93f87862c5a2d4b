#pragma once

// The attempts to upload one file: five at most, 2, 4, 8 and 16 s apart.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "uploader/file_digest.h"

namespace vandrel {

class App;
class HttpClient;
struct HttpError;

inline constexpr uint32_t kUploadAttempts = 5;
// The wait after attempt n (1 to 4).
inline constexpr std::array<std::chrono::seconds, 4> kUploadBackoff{
    std::chrono::seconds{2}, std::chrono::seconds{4}, std::chrono::seconds{8},
    std::chrono::seconds{16}};

// What stays the same for every attempt on one file.
struct UploadTarget {
  std::filesystem::path path;
  std::string path_text;     // the `path` of the activity entries
  std::string display_name;  // the file name the service is given
  std::string url;
  std::string key_header;
  std::string key_header_value;
  std::string upload_field;
  std::string mime;
  FileDigest content;  // what the digest read: the declared length and the SHA-256 to match
};

// A 2xx answer (accepted) or a 4xx other than 429 (refused).
struct UploadAnswer {
  uint16_t status = 0;
  nlohmann::json body;
};

// Every attempt failed; `offline` when none of them reached the service.
struct AttemptsExhausted {
  bool offline = false;
  std::string last_error;
};

// The file could not be opened again for an attempt.
struct AttemptReadError {};

using AttemptsResult = std::variant<UploadAnswer, AttemptsExhausted, AttemptReadError>;

// Whether a transport error means the service could not be reached: a failure to connect, a
// time-out, or any failure while sending and waiting for the answer's head. A request that could
// not be built, or a redirect that could not be followed, reached nothing but is not offline.
bool is_offline_error(const HttpError& error);

// Runs the attempts, logging "retry" after each that got neither a 2xx nor a refusal.
AttemptsResult run_upload_attempts(App& app, HttpClient& client, const UploadTarget& target);

}  // namespace vandrel
