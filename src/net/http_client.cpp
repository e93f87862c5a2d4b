#include "net/http_client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>

#include "net/request_check.h"
#include "net/url.h"
#include "util/fatal.h"
#include "util/json_tree.h"

namespace vandrel {

namespace {

constexpr long kMaxRedirects = 10;
// curl's buffer for a streamed body, which one call of the read callback fills: with curl's
// default of 64 KiB an upload reached about 0.85 of the SHA-256 rate of the same file
// (bench/upload_bench), with 512 KiB about 1.05, the sending thread no longer the slower one.
constexpr long kUploadBufferBytes = 512 * 1024;

// libcurl's set-up, once for the process; whether it succeeded.
bool init_curl_once() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string to_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

HttpError builder_error(std::string detail) {
  return HttpError{.kind = HttpErrorKind::kBuilder, .detail = std::move(detail)};
}

// Deeper answers than any the service sends read as not JSON, like a bridge message.
nlohmann::json parse_body(const std::string& text) {
  auto value = parse_json_within_depth(text);
  if (value.is_discarded()) return nlohmann::json::object();
  return value;
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

// What curl's callbacks of one exchange share.
struct Exchange {
  const StreamedBody* streamed = nullptr;
  uint64_t remaining = 0;
  std::string answer;
  uint16_t head_status = 0;
  // Header blocks of non-1xx answers that arrived whole; one more than the redirects followed
  // means the final answer's head is in.
  long final_heads = 0;
  // Curl refuses a Content-Length past the bound; the bytes are counted here as they arrive.
  CURL* handle = nullptr;
  uint64_t max_body = 0;
  bool too_long = false;
  // The body could not be held (an allocation failed); the exchange ends, the process goes on.
  bool not_held = false;
};

// Nothing may unwind through curl: each callback catches what its work throws and gives curl
// the value that ends the transfer.

size_t on_answer_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  if (bytes > exchange.max_body - exchange.answer.size()) {
    exchange.too_long = true;
    return 0;  // curl ends the transfer
  }
  try {
    curl_off_t length = 0;
    // A large body then arrives without the copies of a growing buffer.
    if (exchange.answer.empty() &&
        curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0)
      exchange.answer.reserve(static_cast<size_t>(
          std::min<uint64_t>(static_cast<uint64_t>(length), exchange.max_body)));
    exchange.answer.append(data, bytes);
  } catch (...) {
    exchange.not_held = true;
    return 0;
  }
  return bytes;
}

size_t on_answer_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  try {
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      auto space = line.find(' ');
      uint16_t status = 0;
      for (size_t i = space + 1;
           space != std::string_view::npos && i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = static_cast<uint16_t>(status * 10 + (line[i] - '0'));
      }
      exchange.head_status = status;
    } else if (line == "\r\n" || line == "\n") {
      if (exchange.head_status >= 200) ++exchange.final_heads;
      exchange.head_status = 0;  // a trailer block is no second head
    }
  } catch (...) {
    return 0;
  }
  return size * count;
}

// Whether the source has a byte beyond its declared end (or fails to say).
bool source_has_more(const StreamedBody& body) {
  char extra;
  auto more = body.read(&extra, 1);
  return !more || *more != 0;
}

size_t on_request_body(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  size_t capacity = static_cast<size_t>(std::min<uint64_t>(size * count, exchange.remaining));
  size_t filled = 0;
  try {
    while (filled < capacity) {
      auto got = exchange.streamed->read(buffer + filled, capacity - filled);
      if (!got || *got == 0 || *got > capacity - filled) return CURL_READFUNC_ABORT;
      filled += *got;
    }
    exchange.remaining -= filled;
    // curl asks no further once the declared length is out, so the end is checked now.
    if (exchange.remaining == 0 && filled > 0 && source_has_more(*exchange.streamed)) {
      return CURL_READFUNC_ABORT;
    }
  } catch (...) {
    return CURL_READFUNC_ABORT;  // nothing may unwind through curl
  }
  return filled;
}

// Connection sockets are opened here so that no program we start inherits them.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::set<int> open_descriptors() {
  std::set<int> descriptors;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return descriptors;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // The listing's own descriptor is closed below and its number given out again.
    if (const int fd = std::atoi(entry->d_name); fd != ::dirfd(listing)) descriptors.insert(fd);
  }
  ::closedir(listing);
  return descriptors;
}

// A multi handle opens a socket pair of its own, to wake its waits, without close-on-exec, and
// keeps it for its life; what appeared while it was made is marked. A descriptor that another
// thread opened meanwhile is marked too, which is right for every descriptor of this program.
CURLM* new_multi_handle() {
  const std::set<int> before = open_descriptors();
  CURLM* multi = curl_multi_init();
  for (int fd : open_descriptors()) {
    if (before.contains(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

// One transfer through the client's multi handle, which keeps the connections between them.
CURLcode perform(CURLM* multi, CURL* handle) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLMcode status = CURLM_OK;
  for (int running = 1; running > 0 && status == CURLM_OK;) {
    status = curl_multi_perform(multi, &running);
    if (status == CURLM_OK && running > 0)
      status = curl_multi_poll(multi, nullptr, 0, /*timeout_ms=*/1000, nullptr);
  }
  CURLcode result = status == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
      result = message->data.result;
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

template <class T>
void set(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    throw FatalError("libcurl refused option " + std::to_string(static_cast<int>(option)));
  }
}

}  // namespace

std::string HttpError::text() const {
  std::string result;
  switch (kind) {
    case HttpErrorKind::kBuilder:
      result = "builder error";
      break;
    case HttpErrorKind::kSend:
      result = "error sending request";
      break;
    case HttpErrorKind::kRedirect:
      result = "error following redirect";
      break;
  }
  if (!url.empty()) result += " for url (" + url + ")";
  return result;
}

struct HttpClient::Impl {
  std::chrono::milliseconds total_timeout;
  std::mutex mutex;
  CURLM* multi = nullptr;
  CURL* handle = nullptr;

  ~Impl() {
    if (handle) curl_easy_cleanup(handle);
    if (multi) curl_multi_cleanup(multi);
  }
};

Result<std::unique_ptr<HttpClient>> HttpClient::build(std::chrono::milliseconds total_timeout) {
  if (!init_curl_once()) return make_error("libcurl could not be initialised");
  auto impl = std::make_unique<Impl>();
  impl->total_timeout = total_timeout;
  impl->multi = new_multi_handle();
  if (!impl->multi) return make_error("libcurl could not make a multi handle");
  impl->handle = curl_easy_init();
  if (!impl->handle) return make_error("libcurl could not make a transfer handle");
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(const HttpRequest& request) {
  const bool post = request.method == "POST";
  if (!post && request.method != "GET") return builder_error("unsupported method");
  if (!post && request.body.index() != 0) return builder_error("a GET carries no body");
  auto url = parse_url(request.url);
  if (!url) return builder_error("not an absolute http or https URL");

  HeaderList headers(nullptr, curl_slist_free_all);
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_http_token(name)) return builder_error("invalid header name");
    if (!is_header_value(value)) return builder_error("invalid header value");
    std::string lower = to_lower(name);
    has_content_type = has_content_type || lower == "content-type";
    // "name;" is curl's way to send a header with an empty value.
    append(headers, value.empty() ? lower + ";" : lower + ": " + value);
  }
  // Send the body at once instead of waiting for a "100 Continue" first.
  append(headers, "Expect:");
  // curl would otherwise label every POST as a form.
  if (post && !has_content_type) append(headers, "Content-Type:");

  Exchange exchange;
  exchange.max_body = request.max_body_bytes;
  if (auto* streamed = std::get_if<StreamedBody>(&request.body)) {
    if (!streamed->read) return builder_error("streamed body without a source");
    exchange.streamed = streamed;
    exchange.remaining = streamed->length;
    if (streamed->length == 0 && source_has_more(*streamed)) {
      return HttpError{.kind = HttpErrorKind::kSend, .url = *url, .detail = "body longer"};
    }
  }

  std::lock_guard lock(impl_->mutex);
  CURL* handle = impl_->handle;
  curl_easy_reset(handle);  // keeps the connection cache
  char error_text[CURL_ERROR_SIZE] = {};
  const auto timeout = request.timeout.value_or(impl_->total_timeout);
  set(handle, CURLOPT_URL, url->c_str());
  set(handle, CURLOPT_NOSIGNAL, 1L);  // the program is threaded
  set(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  // 0 would mean no time-out at all.
  set(handle, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(timeout.count())));
  set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A streamed body cannot be sent a second time, so its answer is taken as it comes, a
  // redirect included.
  set(handle, CURLOPT_FOLLOWLOCATION, exchange.streamed ? 0L : 1L);
  set(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(handle, CURLOPT_HTTPHEADER, headers.get());
  set(handle, CURLOPT_ERRORBUFFER, error_text);
  set(handle, CURLOPT_WRITEFUNCTION, on_answer_body);
  set(handle, CURLOPT_WRITEDATA, &exchange);
  set(handle, CURLOPT_HEADERFUNCTION, on_answer_header);
  set(handle, CURLOPT_HEADERDATA, &exchange);
  exchange.handle = handle;
  // Refused on the head, before any of the body comes.
  set(handle, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<uint64_t>(
          exchange.max_body, static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max()))));
  if (post) {
    set(handle, CURLOPT_POST, 1L);
    if (exchange.streamed) {
      set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.remaining));
      set(handle, CURLOPT_READFUNCTION, on_request_body);
      set(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
      set(handle, CURLOPT_READDATA, &exchange);
      set(handle, CURLOPT_FRESH_CONNECT, 1L);
    } else {
      const auto* text = std::get_if<std::string>(&request.body);
      set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text ? text->size() : 0));
      set(handle, CURLOPT_POSTFIELDS, text ? text->data() : "");
    }
  } else {
    set(handle, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = perform(impl_->multi, handle);
  long status = 0;
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  // The handle keeps pointers into this frame; none may outlive it.
  curl_easy_reset(handle);

  // An answer cut off at its bound, or one that could not be held, is an answer whose body
  // cannot be read.
  if ((exchange.too_long || exchange.not_held || code == CURLE_FILESIZE_EXCEEDED) && status > 0) {
    return HttpResponse{.status = static_cast<uint16_t>(std::clamp(status, 0L, 65535L))};
  }
  const bool redirect_failed =
      code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_SEND_FAIL_REWIND ||
      (redirects > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT));
  if (code == CURLE_OK || (!redirect_failed && exchange.final_heads > redirects)) {
    // A body that failed to arrive reads as empty.
    auto body = code == CURLE_OK ? parse_body(exchange.answer) : nlohmann::json::object();
    std::optional<std::string> raw;
    if (request.keep_raw_body && code == CURLE_OK) raw = std::move(exchange.answer);
    return HttpResponse{.status = static_cast<uint16_t>(std::clamp(status, 0L, 65535L)),
                        .body = std::move(body),
                        .raw_body = std::move(raw)};
  }

  HttpError error{.kind = redirect_failed ? HttpErrorKind::kRedirect : HttpErrorKind::kSend,
                  .url = *url,
                  .connect = is_connect_failure(code),
                  .timeout = code == CURLE_OPERATION_TIMEDOUT,
                  .detail = error_text[0] ? error_text : curl_easy_strerror(code)};
  return error;
}

HttpResult HttpClient::get(const std::string& url,
                           std::vector<std::pair<std::string, std::string>> headers) {
  return send(HttpRequest{.method = "GET", .url = url, .headers = std::move(headers)});
}

HttpResult HttpClient::post_json(const std::string& url, const nlohmann::json& body,
                                 std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("content-type", "application/json");
  // Invalid UTF-8 in a text is replaced rather than thrown on.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return send(
      HttpRequest{.method = "POST", .url = url, .headers = std::move(headers), .body = text});
}

HttpResult HttpClient::post_empty(const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> headers) {
  return send(HttpRequest{.method = "POST", .url = url, .headers = std::move(headers)});
}

}  // namespace vandrel
