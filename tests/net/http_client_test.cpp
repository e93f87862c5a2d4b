/*
 * Tests of HttpClient against a local fake service: the headers and bodies it sends, how answers
 * are read as JSON, builder errors for invalid requests, transport error kinds and texts,
 * time-outs, streamed bodies and their declared length, redirects, and bounds on answer depth,
 * size and memory. Each test gets a client with a 10-second time-out on a fresh fake service.
 * answer_of and error_of unwrap the result variant and fail the test when the other alternative
 * comes back. ByteSource serves a streamed body and records the largest read asked of it, so tests
 * can check how far the client reads.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "fake_service/fake_service.h"
#include "platform/bridge_message.h"
#include "util/json_tree.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;

// On a transport error the test is marked failed and an empty response returned, so later checks
// still run.
HttpResponse answer_of(const HttpResult& result) {
  if (const auto* error = std::get_if<HttpError>(&result)) {
    ADD_FAILURE() << "transport error: " << error->text() << " (" << error->detail << ")";
    return {};
  }
  return std::get<HttpResponse>(result);
}

// The mirror of answer_of: an answer where an error was expected fails the test and yields a
// default error.
HttpError error_of(const HttpResult& result) {
  if (const auto* error = std::get_if<HttpError>(&result)) return *error;
  ADD_FAILURE() << "answered with status " << std::get<HttpResponse>(result).status;
  return {};
}

// A port on which nothing listens: bound once by the system, then released.
uint16_t closed_port() {
  // Binding with a zeroed port lets the system choose a free loopback port; once the socket is
  // closed nothing listens there, so a connect to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A streamed body over bytes held here that may say it is shorter or longer than it is.
struct ByteSource {
  std::string bytes;
  size_t offset = 0;
  size_t largest_ask = 0;
  // Copies up to `capacity` bytes from `offset`; at the end it returns 0, and `offset` never
  // passes the size, so the subtraction cannot wrap.
  std::optional<size_t> read(char* buffer, size_t capacity) {
    largest_ask = std::max(largest_ask, capacity);
    size_t count = std::min(capacity, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, count, buffer);
    offset += count;
    return count;
  }
  // The declared length is separate from the bytes held, so a test can make them disagree; the
  // lambda captures `this`, so the source must outlive the request.
  StreamedBody body(uint64_t declared) {
    return StreamedBody{declared,
                        [this](char* buffer, size_t capacity) { return read(buffer, capacity); }};
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  FakeService service;
  // The client is built once per test with a 10-second time-out, and `client` refers to it.
  std::unique_ptr<HttpClient> owned_client = HttpClient::build(10s).value();
  HttpClient& client = *owned_client;
  std::string url(const std::string& path) { return service.base_url() + path; }
};

// Header names go out in lower case with values unchanged, an empty value still sends its name,
// and a GET carries no type, length, expect header or body.
TEST_F(HttpClientTest, GetSendsLowerCaseHeadersAndNoBody) {
  service.enqueue("/api/v1/health", FakeAnswer::json(200, {{"status", "ok"}}));
  auto result = client.get(url("/api/v1/health?probe=1"),
                           {{"X-Custom-Thing", "Value With Case"}, {"Empty", ""}});
  const auto& answer = answer_of(result);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, nlohmann::json({{"status", "ok"}}));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/health?probe=1");
  EXPECT_NE(request.raw_head.find("\r\nx-custom-thing: Value With Case"), std::string::npos)
      << request.raw_head;
  EXPECT_NE(request.raw_head.find("\r\nempty:"), std::string::npos) << request.raw_head;
  EXPECT_FALSE(request.header("content-type"));
  EXPECT_FALSE(request.header("content-length"));
  EXPECT_FALSE(request.header("expect"));
  EXPECT_TRUE(request.body.empty());
}

TEST_F(HttpClientTest, PostJsonAndEmptyPost) {
  nlohmann::json sent = {{"code", "abc"}, {"deviceName", "מחשב"}};
  auto json_answer = answer_of(client.post_json(url("/api/v1/desktop/pair"), sent));
  // Nothing is enqueued for these paths, so the fake service's own answers are used.
  EXPECT_EQ(json_answer.body["apiKey"], "vk_test_key");
  auto empty_answer = answer_of(
      client.post_empty(url("/api/v1/desktop/disconnect"), {{"Authorization", "Bearer k"}}));
  EXPECT_EQ(empty_answer.status, 200);

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, sent.dump());
  // A JSON post sends its content type and the exact length of the dumped text.
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(sent.dump().size()));

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer k");
  // An empty post still declares a length of "0" but no content type.
  EXPECT_EQ(requests[1].header("content-length"), "0");
  EXPECT_FALSE(requests[1].header("content-type"));
  EXPECT_TRUE(requests[1].body.empty());
}

// A body that parses is kept whatever its top-level type; an empty, non-JSON, truncated or invalid
// UTF-8 body, or one cut after 3 bytes, reads as an empty object while the status is kept.
TEST_F(HttpClientTest, AnswerBodiesThatAreNotJsonReadAsEmptyObject) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    nlohmann::json expected;
  };
  const nlohmann::json empty = nlohmann::json::object();
  std::vector<Case> cases = {
      {"object", FakeAnswer::text(200, R"({"a":1})"), {{"a", 1}}},
      {"array", FakeAnswer::text(201, "[1,2]"), {1, 2}},
      {"empty", FakeAnswer::text(200, ""), empty},
      {"not json", FakeAnswer::text(500, "<html>oops</html>"), empty},
      {"truncated json", FakeAnswer::text(200, R"({"results": [)"), empty},
      {"invalid utf-8", FakeAnswer::text(200, "\"\xff\xfe\""), empty},
      {"transfer cut", FakeAnswer::text(200, R"({"a":1})").with_cut_body(3), empty},
  };
  for (const auto& c : cases) {
    service.enqueue("/x", c.answer);
    const auto& answer = answer_of(client.get(url("/x")));
    EXPECT_EQ(answer.status, c.answer.status) << c.what;
    EXPECT_EQ(answer.body, c.expected) << c.what;
  }
}

// Each bad header name or value, URL or method is refused before anything is sent, with kind
// kBuilder and the text "builder error".
TEST_F(HttpClientTest, InvalidRequestsAreBuilderErrorsAndSendNothing) {
  struct Case {
    const char* what;
    HttpRequest request;
  };
  const std::string good = url("/api/v1/health");
  std::vector<Case> cases = {
      {"empty header name", {.url = good, .headers = {{"", "v"}}}},
      {"blank in header name", {.url = good, .headers = {{"authorization ", "v"}}}},
      {"colon in header name", {.url = good, .headers = {{"x:y", "v"}}}},
      {"non-ascii header name", {.url = good, .headers = {{"שם", "v"}}}},
      {"line break in value", {.url = good, .headers = {{"x", "a\r\nb: c"}}}},
      {"control byte in value", {.url = good, .headers = {{"x", "a\x01"}}}},
      {"DEL in value", {.url = good, .headers = {{"x", "a\x7f"}}}},
      {"empty url", {.url = ""}},
      {"relative url", {.url = "/api/v1/health"}},
      {"no scheme", {.url = "127.0.0.1:" + std::to_string(service.port()) + "/x"}},
      {"ftp url", {.url = "ftp://127.0.0.1/x"}},
      {"no host", {.url = "http://"}},
      {"blank in url", {.url = good + " x"}},
      {"NUL in url", {.url = good + std::string("\0/x", 3)}},
      {"host made of the path", {.url = "http:///127.0.0.1/api/v1/health"}},
      {"unsupported method", {.method = "PUT", .url = good}},
  };
  for (const auto& c : cases) {
    auto error = error_of(client.send(c.request));
    EXPECT_EQ(error.kind, HttpErrorKind::kBuilder) << c.what;
    EXPECT_EQ(error.text(), "builder error") << c.what;
  }
  // TAB and bytes from 0x80 up are fine in values.
  HttpRequest allowed{.url = good, .headers = {{"x-a", "a\tb"}, {"x-b", "שלום"}}};
  EXPECT_EQ(answer_of(client.send(allowed)).status, 200);
  // One request in all shows none of the refused cases reached the service.
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests()[0].header("x-b"), "שלום");
}

// A refused connect and a dropped connection are both kSend; only the first sets `connect`, and
// the text names the full URL, query included.
TEST_F(HttpClientTest, TransportErrorsCarryKindFlagsAndText) {
  const uint16_t port = closed_port();
  auto refused = error_of(client.get("http://127.0.0.1:" + std::to_string(port) + "/a?b=1"));
  EXPECT_EQ(refused.kind, HttpErrorKind::kSend);
  EXPECT_TRUE(refused.connect);
  EXPECT_FALSE(refused.timeout);
  EXPECT_EQ(refused.text(),
            "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/a?b=1)");

  service.enqueue("/drop", FakeAnswer::drop());
  auto dropped = error_of(client.get(url("/drop")));
  EXPECT_EQ(dropped.kind, HttpErrorKind::kSend);
  EXPECT_FALSE(dropped.connect);
  EXPECT_FALSE(dropped.timeout);
  EXPECT_EQ(dropped.text(), "error sending request for url (" + url("/drop") + ")");
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut) {
  // A client with a 300 ms time-out, so the never-answering server ends the call quickly.
  const auto owned_quick = HttpClient::build(300ms).value();
  HttpClient& quick = *owned_quick;
  service.enqueue("/never", FakeAnswer::never());
  auto started = std::chrono::steady_clock::now();
  auto error = error_of(quick.get(url("/never")));
  EXPECT_EQ(error.kind, HttpErrorKind::kSend);
  EXPECT_TRUE(error.timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A request's own time-out replaces the client's.
  service.enqueue("/never", FakeAnswer::never());
  started = std::chrono::steady_clock::now();
  // The per-request 300 ms replaces the fixture client's 10 seconds.
  error = error_of(client.send(HttpRequest{.url = url("/never"), .timeout = 300ms}));
  EXPECT_TRUE(error.timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A slow answer within the time-out arrives.
  service.enqueue("/slow", FakeAnswer::json(200, {{"late", true}}).with_delay(200ms));
  // The 5-second request time-out replaces the quick client's 300 ms, and the 200 ms delay falls
  // within it.
  EXPECT_EQ(answer_of(quick.send(HttpRequest{.url = url("/slow"), .timeout = 5s})).body["late"],
            true);
}

TEST_F(HttpClientTest, StreamedBodyGoesOutWithItsDeclaredLength) {
  ByteSource source{std::string(200'000, 'z')};
  // Each byte is its index times 7, so reordered or dropped bytes change the body the service
  // records.
  for (size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<char>(i * 7);
  HttpRequest request{.method = "POST",
                      .url = url("/upload"),
                      .headers = {{"Content-Type", "application/octet-stream"}},
                      .body = source.body(source.bytes.size())};
  // The 404 comes from nothing being enqueued for this path, after the whole body was received.
  EXPECT_EQ(answer_of(client.send(request)).status, 404);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-length"), "200000");
  EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
  EXPECT_FALSE(requests[0].header("expect"));
  EXPECT_TRUE(requests[0].body == source.bytes);
}

// When the bytes held differ from the declared length the send ends as kSend within 5 seconds
// instead of waiting on the server.
TEST_F(HttpClientTest, StreamedBodyThatDisagreesWithItsLengthEndsAtOnce) {
  struct Case {
    const char* what;
    size_t actual;
    uint64_t declared;
  };
  const std::vector<Case> cases = {
      {"shorter", 100'000, 150'000},
      {"longer", 150'000, 100'000},
      {"one byte longer", 100'001, 100'000},
      {"empty declared, bytes present", 10, 0},
  };
  for (const auto& c : cases) {
    const size_t before = service.request_count();
    ByteSource source{std::string(c.actual, 'q')};
    HttpRequest request{.method = "POST", .url = url("/upload"), .body = source.body(c.declared)};
    auto started = std::chrono::steady_clock::now();
    auto error = error_of(client.send(request));
    EXPECT_EQ(error.kind, HttpErrorKind::kSend) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
    // Never asked beyond the declared length, but for the one byte that tests the end.
    EXPECT_LE(source.largest_ask, std::max<uint64_t>(c.declared, 1)) << c.what;
    if (c.declared == 0) continue;  // refused before anything went out
    ASSERT_TRUE(service.wait_for_requests(before + 1)) << c.what;
    const auto recorded = service.requests().back();
    // The service got the declared length in the head but fewer bytes than it, and no complete
    // body.
    EXPECT_EQ(recorded.header("content-length"), std::to_string(c.declared)) << c.what;
    EXPECT_FALSE(recorded.body_complete) << c.what;
    EXPECT_LT(recorded.body_size, c.declared) << c.what;
  }
}

TEST_F(HttpClientTest, FailingSourceAndDroppedConnectionEndTheUpload) {
  HttpRequest failing{.method = "POST",
                      .url = url("/upload"),
                      .body = StreamedBody{1000, [](char*, size_t) -> std::optional<size_t> {
                                             // A read that yields no value ends the upload as a
                                             // send error.
                                             return std::nullopt;
                                           }}};
  EXPECT_EQ(error_of(client.send(failing)).kind, HttpErrorKind::kSend);
  // The server picks its answer once the head is in; let it settle the first request.
  ASSERT_TRUE(service.wait_for_requests(1));

  // The service drops the connection after 64 KiB of a 32 MiB body, which the client reports as
  // kSend and not as a time-out.
  service.enqueue("/upload", FakeAnswer::drop_mid_body(64 * 1024));
  ByteSource big{std::string(32 * 1024 * 1024, 'b')};
  HttpRequest request{.method = "POST", .url = url("/upload"), .body = big.body(big.bytes.size())};
  auto error = error_of(client.send(request));
  EXPECT_EQ(error.kind, HttpErrorKind::kSend);
  EXPECT_FALSE(error.timeout);
}

// A 302 to "/target" is followed; a path that always redirects to itself ends in kRedirect with
// its own text, and a location with a file scheme is also kRedirect.
TEST_F(HttpClientTest, RedirectsAreFollowedWithinALimit) {
  FakeAnswer moved = FakeAnswer::text(302, "");
  moved.headers.emplace_back("location", "/target");
  service.enqueue("/start", moved);
  service.enqueue("/target", FakeAnswer::json(200, {{"here", true}}));
  EXPECT_EQ(answer_of(client.get(url("/start"))).body["here"], true);

  FakeAnswer loop = FakeAnswer::text(302, "");
  loop.headers.emplace_back("location", "/loop");
  service.set_default("/loop", loop);
  auto error = error_of(client.get(url("/loop")));
  EXPECT_EQ(error.kind, HttpErrorKind::kRedirect);
  EXPECT_EQ(error.text().rfind("error following redirect for url (", 0), 0u) << error.text();

  FakeAnswer elsewhere = FakeAnswer::text(302, "");
  elsewhere.headers.emplace_back("location", "file:///etc/passwd");
  service.enqueue("/file", elsewhere);
  EXPECT_EQ(error_of(client.get(url("/file"))).kind, HttpErrorKind::kRedirect);
}

// A 307 on a streamed upload is returned as the answer; the body is not replayed, so the service
// sees one request.
TEST_F(HttpClientTest, AStreamedBodyIsNotSentAgainToARedirectTarget) {
  FakeAnswer moved = FakeAnswer::text(307, "");
  moved.headers.emplace_back("location", "/elsewhere");
  service.enqueue("/upload", moved);
  ByteSource file{"content"};
  HttpRequest request{
      .method = "POST", .url = url("/upload"), .body = file.body(file.bytes.size())};
  EXPECT_EQ(answer_of(client.send(request)).status, 307);
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(HttpClientTest, AnswersNestedDeeperThanAnyServiceAnswerReadAsAnEmptyObject) {
  const std::string deep(100'000, '[');
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  service.enqueue("/deep", FakeAnswer::text(200, deep + std::string(100'000, ']')));
  service.enqueue("/nested", FakeAnswer::text(200, nested));
  service.enqueue("/open", FakeAnswer::text(200, deep));
  // 100000 open brackets exceed the depth bound and read as an empty object, as do unclosed
  // brackets, while 100 nested arrays parse.
  EXPECT_EQ(answer_of(client.get(url("/deep"))).body, nlohmann::json::object());
  EXPECT_EQ(answer_of(client.get(url("/nested"))).body, nlohmann::json::parse(nested));
  EXPECT_EQ(answer_of(client.get(url("/open"))).body, nlohmann::json::object());

  // The bound is a bridge message's: the top value at depth 0, an array opening at the bound
  // still read (with a value inside it), one opening past it not.
  const auto levels = [](int opened) {
    return std::string(static_cast<size_t>(opened), '[') + "1" +
           std::string(static_cast<size_t>(opened), ']');
  };
  // Ties the answer depth bound to the bridge message's, so the two cannot drift apart unnoticed.
  static_assert(kMaxJsonDepth == kMaxBridgeDepth);
  const std::string at_bound = levels(kMaxJsonDepth + 1);
  service.enqueue("/at", FakeAnswer::text(200, at_bound));
  service.enqueue("/past", FakeAnswer::text(200, levels(kMaxJsonDepth + 2)));
  EXPECT_EQ(answer_of(client.get(url("/at"))).body, nlohmann::json::parse(at_bound));
  EXPECT_EQ(answer_of(client.get(url("/past"))).body, nlohmann::json::object());
}

TEST_F(HttpClientTest, ABodyPastItsBoundIsCutOffAndReadsAsUnreadable) {
  // Seven bytes of JSON plus 993 blanks make exactly 1000 bytes.
  const std::string bytes = R"({"a":1})" + std::string(993, ' ');
  const FakeAnswer sent = FakeAnswer::text(201, bytes);
  const struct {
    const char* name;
    FakeAnswer answer;
    uint64_t bound;
    bool taken;
  } cases[] = {
      {"announced, at the bound", sent, 1000, true},
      {"announced, one past", sent, 999, false},
      // The rest of the gibibyte never comes: only a refusal on the head ends this early.
      {"a gibibyte announced", sent.with_content_length(uint64_t(1) << 30), 1000, false},
      {"no length, at the bound", sent.without_content_length(), 1000, true},
      {"no length, one past", sent.without_content_length(), 999, false},
      {"chunked, at the bound", FakeAnswer::text(201, R"({"a":1})").chunked_with_padding(993), 1000,
       true},
      {"chunked, one past", FakeAnswer::text(201, R"({"a":1})").chunked_with_padding(994), 1000,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.enqueue("/download", c.answer);
    const auto started = std::chrono::steady_clock::now();
    // The raw body is asked for, so a taken answer carries its 1000 bytes and a refused one
    // carries none.
    const HttpResponse answer = answer_of(client.send(HttpRequest{
        .url = url("/download"), .timeout = 5s, .keep_raw_body = true, .max_body_bytes = c.bound}));
    // A head announcing more than the bound is refused at once rather than waiting for bytes that
    // never come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(answer.status, 201);
    if (c.taken) {
      EXPECT_EQ(answer.body, nlohmann::json({{"a", 1}}));
      EXPECT_EQ(answer.raw_body.value_or("").size(), 1000u);
    } else {
      // A refused body still keeps the status but reads as an empty object with no raw bytes.
      EXPECT_EQ(answer.body, nlohmann::json::object());
      EXPECT_EQ(answer.raw_body, std::nullopt);
    }
  }
}

TEST_F(HttpClientTest, EveryRequestIsBoundedByTheBuildsAnswerBound) {
  // The build's bound is 1 MiB, and a default request uses it.
  EXPECT_EQ(build::kMaxAnswerBytes, 1u << 20);
  EXPECT_EQ(HttpRequest{}.max_body_bytes, build::kMaxAnswerBytes);
  const FakeAnswer sent = FakeAnswer::json(200, {{"a", 1}});
  const struct {
    const char* name;
    FakeAnswer answer;
    bool taken;
  } cases[] = {
      {"at the bound", sent.padded_to(build::kMaxAnswerBytes), true},
      {"one past", sent.padded_to(build::kMaxAnswerBytes + 1), false},
      {"no length, one past", sent.padded_to(build::kMaxAnswerBytes + 1).without_content_length(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.enqueue("/x", c.answer);
    // get and post_empty set no bound of their own, so the default one applies to both.
    EXPECT_EQ(answer_of(client.get(url("/x"))).body,
              c.taken ? nlohmann::json({{"a", 1}}) : nlohmann::json::object());
    service.enqueue("/x", c.answer);
    EXPECT_EQ(answer_of(client.post_empty(url("/x"))).body,
              c.taken ? nlohmann::json({{"a", 1}}) : nlohmann::json::object());
  }
}

// A figure of this process's /proc/self/status, in KiB.
uint64_t status_kib(const std::string& name) {
  // A line looks like "VmRSS:   1234 kB"; stoull skips the blanks and stops at " kB", and a
  // missing line fails the test and gives 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1));
  ADD_FAILURE() << "no " << name << " in /proc/self/status";
  return 0;
}

TEST_F(HttpClientTest, AnAnswerOfGigabytesCostsNoMoreMemoryThanTheBound) {
  // About 1.5 GB of chunked padding follows the JSON.
  constexpr uint64_t kSent = 1'500'000'000;
  const FakeAnswer huge = FakeAnswer::json(200, {{"a", 1}}).chunked_with_padding(kSent);
  service.enqueue("/huge", huge);
  // The peak is counted from here: writing 5 to clear_refs resets it to what is resident now.
  ASSERT_TRUE(std::ofstream("/proc/self/clear_refs") << "5");
  const uint64_t resident = status_kib("VmRSS");
  const auto started = std::chrono::steady_clock::now();
  const HttpResponse answer = answer_of(client.get(url("/huge")));
  const uint64_t peak = status_kib("VmHWM");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, nlohmann::json::object());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The peak may grow by at most the bound in KiB plus 4096 KiB, i.e. 1024 + 4096 = 5120 KiB.
  EXPECT_LT(peak - resident, build::kMaxAnswerBytes / 1024 + 4 * 1024)
      << "resident before: " << resident << " KiB, peak: " << peak << " KiB";
  // The client left long before the end.
  EXPECT_LT(huge.padding_sent->load(), kSent / 10);
}

TEST_F(HttpClientTest, AnAnswerThatCannotBeHeldEndsTheExchangeNotTheProcess) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process on a failed allocation, and its "
                  "shadow memory leaves no address-space limit to test under";
#endif
  // Two gibibytes announced and one byte sent: room for them is asked for as the byte arrives,
  // under an address-space limit that cannot give it.
  service.enqueue("/large", FakeAnswer::text(200, "x").with_content_length(uint64_t(2) << 30));
  const auto take_under_a_limit = [this] {
    // The address-space limit is the current size plus 256 MiB, too little for the 2 GiB
    // announced; the 4 GiB body bound keeps the size check from refusing it first.
    const rlimit limit{.rlim_cur = status_kib("VmSize") * 1024 + (uint64_t(256) << 20),
                       .rlim_max = RLIM_INFINITY};
    // Exit code 2 marks a limit that could not be set, so it cannot pass as success.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const HttpResult result = client.send(
        HttpRequest{.url = url("/large"), .timeout = 5s, .max_body_bytes = uint64_t(4) << 30});
    const auto* response = std::get_if<HttpResponse>(&result);
    // Runs in the death test's child: exit 0 only if the exchange returned 200 with an empty body
    // instead of ending the process.
    std::_Exit(response && response->status == 200 && response->body.empty() ? 0 : 1);
  };
  EXPECT_EXIT(take_under_a_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vandrel
