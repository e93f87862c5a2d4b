#pragma once

// The program's HTTP client, over libcurl. TLS peers are always verified.
//
// A client has a total time-out that bounds each exchange (a request may set its own). An answer
// is its status code and its body parsed as JSON; a body that is empty, unreadable, longer than
// the request's bound, not JSON or nested deeper than kMaxJsonDepth reads as an empty object. A
// request that gets no answer fails with an HttpError whose kind tells building, sending and
// following a redirect apart.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/net_settings.h"
#include "util/result.h"

namespace vandrel {

enum class HttpErrorKind {
  kBuilder,   // the request could not be built: bad address, header name or value
  kSend,      // connecting, name resolution, TLS, time-out, or transfer of the request or answer
  kRedirect,  // following a redirect failed (for example too many)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::kSend;
  std::string url;       // the request's address; empty when the error concerns none
  bool connect = false;  // no connection could be made
  bool timeout = false;  // the time-out ran out
  std::string detail;    // the library's description, for diagnostics only

  // "builder error", "error sending request" or "error following redirect", then
  // " for url (URL)" when there is an address.
  std::string text() const;
};

struct HttpResponse {
  uint16_t status = 0;
  nlohmann::json body = nlohmann::json::object();
  // The body's bytes as they came, when the request asked for them and the whole body arrived
  // within its bound.
  std::optional<std::string> raw_body;
};

using HttpResult = std::variant<HttpResponse, HttpError>;

// A request body streamed from a source, with its length declared in advance.
//
// The client never asks for more than `length` bytes and, once it has them, checks that the
// source is at its end. A failure, a source that ends before `length` or one that holds more
// aborts the exchange at once as a sending error, so the body never disagrees with its length.
// A streamed body cannot be sent twice, so it always goes out on a fresh connection.
struct StreamedBody {
  uint64_t length = 0;
  // Fills up to `capacity` bytes at `buffer` and gives how many it wrote; 0 only at the end.
  std::function<std::optional<size_t>(char* buffer, size_t capacity)> read;
};

struct HttpRequest {
  // "GET" or "POST".
  std::string method = "GET";
  // An absolute http or https URL.
  std::string url;
  // Names must be HTTP tokens and are sent in lower case; values may hold no control byte but
  // TAB. Content-Length comes from the body; there is no Content-Type unless one is given here.
  std::vector<std::pair<std::string, std::string>> headers;
  // Either no body, a body held in memory, or a streamed one. A POST without a body sends
  // Content-Length 0.
  std::variant<std::monostate, std::string, StreamedBody> body;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Keep the answer's bytes (HttpResponse::raw_body), for answers that are not JSON.
  bool keep_raw_body = false;
  // The longest answer body taken. An answer whose Content-Length passes it, or whose bytes pass
  // it as they arrive, is cut off at once: its body counts as unreadable, and never more than
  // this many bytes of it are held.
  uint64_t max_body_bytes = build::kMaxAnswerBytes;
};

class HttpClient {
 public:
  // A client whose exchanges `total_timeout` bounds, or why libcurl cannot give one.
  static Result<std::unique_ptr<HttpClient>> build(std::chrono::milliseconds total_timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange. Safe to call from several threads; exchanges of one client run one at a time.
  // Redirects are followed (at most 10, http and https only). An answer whose head arrived is
  // an answer, even when its body then fails to arrive.
  HttpResult send(const HttpRequest& request);

  HttpResult get(const std::string& url,
                 std::vector<std::pair<std::string, std::string>> headers = {});
  // POST with a compact JSON body and "content-type: application/json".
  HttpResult post_json(const std::string& url, const nlohmann::json& body,
                       std::vector<std::pair<std::string, std::string>> headers = {});
  // POST with no body at all.
  HttpResult post_empty(const std::string& url,
                        std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vandrel
