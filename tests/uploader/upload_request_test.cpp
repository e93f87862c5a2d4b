/*
 * Tests how one document upload is built, sent and read back: the documents address, the key
 * header value, the MIME type taken from the file name, the exact request bytes, the errors for
 * unbuildable, changed or unanswered uploads, and how the JSON answer is read. The
 * UploadRequestTest fixture writes numbered files into a temporary folder, hashes each one and
 * calls send_upload with a byte count the test chooses, so a test can announce a size the file
 * does not have. FakeService records every request in arrival order. The helpers cut the boundary
 * and the part header out of a recorded request so tests can compare them exactly.
 */
#include "uploader/upload_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "fake_service/fake_service.h"
#include "support/temp_dir.h"
#include "uploader/file_digest.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;
using test::RecordedRequest;

// Part header expected for the fixture's default field and file name; the changed-file test adds
// its length to the announced body length.
const std::string kScanPdfPartHead =
    "Content-Disposition: form-data; name=\"files\"; filename=\"scan.pdf\"\r\n"
    "Content-Type: application/pdf";
// Four groups of 16 lowercase hex digits joined by hyphens, 67 characters in all.
const std::regex kBoundary("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}");

// Closes the FILE given to send_upload when the owning unique_ptr leaves scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns what follows the exact prefix below, or an empty string when the content-type header is
// missing or starts any other way, for example with other parameters before the boundary.
std::string boundary_of(const RecordedRequest& request) {
  const std::string prefix = "multipart/form-data; boundary=";
  auto type = request.header("content-type").value_or("");
  if (type.rfind(prefix, 0) != 0) return "";
  return type.substr(prefix.size());
}

// The part's header block: from "Content-Disposition" to the end of the MIME type.
std::string part_head_of(const RecordedRequest& request) {
  // Empty when the body does not open with the first boundary line; the head ends at the blank
  // line that separates it from the file bytes.
  const std::string opening = "--" + boundary_of(request) + "\r\n";
  if (request.body.rfind(opening, 0) != 0) return "";
  auto end = request.body.find("\r\n\r\n", opening.size());
  if (end == std::string::npos) return "";
  return request.body.substr(opening.size(), end - opening.size());
}

class UploadRequestTest : public ::testing::Test {
 protected:
  test::TempDir folder;
  FakeService service;
  // client refers into owned_client, so it must stay declared after it, because members are
  // initialized in declaration order.
  std::unique_ptr<HttpClient> owned_client = HttpClient::build(10s).value();
  HttpClient& client = *owned_client;

  std::filesystem::path write_file(const std::string& content) {
    // A running counter gives every call a fresh name, so one test can write several files without
    // overwriting any.
    auto path = folder.path() / ("file" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  HttpResult upload(const std::filesystem::path& path, uint64_t declared,
                    const std::string& field = "files", const std::string& name = "scan.pdf",
                    const std::string& key_header = "authorization",
                    HttpClient* through = nullptr) {
    File file(std::fopen(path.c_str(), "rb"));
    EXPECT_TRUE(file);
    // The hash comes from the real bytes, but byte_count is the caller's declared value, which
    // lets tests announce a wrong length.
    const FileDigest content{.sha256 = hash_file(path)->sha256, .byte_count = declared};
    // When `through` is given it replaces the fixture's client, for instance to use a shorter
    // timeout.
    return send_upload(through ? *through : client, documents_url(service.base_url()), key_header,
                       api_key_header_value(key_header, "vk_secret"), field, name,
                       mime_for_path(name), file.get(), content);
  }

  RecordedRequest last_request() {
    // When no request arrives, the default RecordedRequest keeps the test running so the failed
    // expectation is reported, not an out-of-range access.
    EXPECT_TRUE(service.wait_for_requests(1));
    auto requests = service.requests();
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

 private:
  int files_ = 0;
};

TEST(UploadAddressTest, DocumentsUrlDropsTrailingSlashesOnly) {
  // Only trailing forward slashes are trimmed: a path in the base stays, a trailing backslash
  // stays, and an empty base gives just the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.vandrel.io", "https://app.vandrel.io/api/v1/documents"},
      {"https://app.vandrel.io/", "https://app.vandrel.io/api/v1/documents"},
      {"https://app.vandrel.io///", "https://app.vandrel.io/api/v1/documents"},
      {"https://host/base/", "https://host/base/api/v1/documents"},
      {"https://host\\", "https://host\\/api/v1/documents"},
      {"", "/api/v1/documents"},
  };
  for (const auto& [base, expected] : cases) EXPECT_EQ(documents_url(base), expected) << base;
}

TEST(UploadAddressTest, KeyHeaderValueIsBearerOnlyForAuthorization) {
  // The name is matched without regard to letter case but otherwise exactly: a trailing blank, a
  // non-ASCII look-alike letter, a shorter name or an empty name all get the bare key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"authorization", "Bearer k1"}, {"Authorization", "Bearer k1"},
      {"AUTHORIZATION", "Bearer k1"}, {"x-api-key", "k1"},
      {"authorization ", "k1"},       {"authorizatıon", "k1"},
      {"authorizatio", "k1"},         {"", "k1"},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(api_key_header_value(header, "k1"), expected) << header;
  }
}

TEST(UploadAddressTest, MimeTypeFromExtensionInAnyCase) {
  // The extension after the last dot of the last path component decides, in any case; a name that
  // is only an extension, a trailing dot, an unknown extension or a dot only in a directory name
  // give application/octet-stream. An invalid byte before the extension does not change the
  // result.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scan.PDF", "application/pdf"},
      {"/in/a.tar.pdf", "application/pdf"},
      {"p.png", "image/png"},
      {"p.JPG", "image/jpeg"},
      {"p.jpeg", "image/jpeg"},
      {"p.tif", "image/tiff"},
      {"p.TIFF", "image/tiff"},
      {"p.webp", "image/webp"},
      {"p.HeIc", "image/heic"},
      {"p.bmp", "image/bmp"},
      {"noextension", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"notes.txt", "application/octet-stream"},
      {"folder.pdf/inner", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"bad\xff.pdf", "application/pdf"},
      {"bad.\xff", "application/octet-stream"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(mime_for_path(path), expected) << path;
}

TEST_F(UploadRequestTest, RequestBytesAreExact) {
  // Content that looks like multipart syntax must pass through untouched.
  std::string content = "%PDF-1.7\r\n--not-a-boundary\r\n";
  // Every byte value 0 to 255 occurs about 39 times, so NUL, CR and LF all appear inside the
  // content.
  for (int i = 0; i < 10'000; ++i) content += static_cast<char>(i % 256);
  auto path = write_file(content);

  // The header name is passed capitalized; the raw-head search below expects it sent in lowercase.
  auto result = upload(path, content.size(), "files", "scan.pdf", "Authorization");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
  EXPECT_EQ(read_upload_answer(std::get<HttpResponse>(result).body),
            (UploadResult{.status = "created", .document_id = "doc-1"}));

  auto request = last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/documents");
  EXPECT_NE(request.raw_head.find("\r\nauthorization: Bearer vk_secret\r\n"), std::string::npos)
      << request.raw_head;
  EXPECT_FALSE(request.header("expect"));

  const std::string boundary = boundary_of(request);
  // 4 × 16 hex digits plus 3 hyphens give 67.
  EXPECT_EQ(boundary.size(), 67u);
  EXPECT_TRUE(std::regex_match(boundary, kBoundary)) << boundary;
  const std::string part_head =
      "Content-Disposition: form-data; name=\"files\"; filename=\"scan.pdf\"\r\n"
      "Content-Type: application/pdf";
  // A single part: opening boundary line, part head, blank line, the content untouched, then the
  // closing boundary with its two trailing dashes.
  const std::string expected =
      "--" + boundary + "\r\n" + part_head + "\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  EXPECT_TRUE(request.body == expected);
  EXPECT_TRUE(request.body_complete);
  // The fixed 150 bytes: "--", the 67-byte boundary and CRLF (71), the blank line after the head
  // (4), CRLF and "--" before the closing boundary (4), the boundary again (67), and "--" with
  // CRLF (4).
  EXPECT_EQ(request.header("content-length"),
            std::to_string(part_head.size() + content.size() + 150));
}

TEST_F(UploadRequestTest, OtherKeyHeaderCarriesTheBareKey) {
  auto path = write_file("x");
  // A header name other than authorization carries the key without the Bearer prefix.
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(upload(path, 1, "files", "a.png", "X-Api-Key")));
  auto request = last_request();
  EXPECT_NE(request.raw_head.find("\r\nx-api-key: vk_secret\r\n"), std::string::npos)
      << request.raw_head;
  EXPECT_FALSE(request.header("authorization"));
}

TEST_F(UploadRequestTest, FieldAndFileNamesAreEncoded) {
  struct Case {
    std::string field;
    std::string file_name;
    std::string disposition;
  };
  // Field names with only plain characters, including ';' and '\'', stay in name="…"; a space,
  // quote, other special, control or non-ASCII character switches to name*=utf-8'' with
  // percent-encoded UTF-8. File names here stay in filename="…", with quote, backslash, CR and LF
  // each preceded by a backslash and UTF-8 bytes kept raw.
  const std::vector<Case> cases = {
      {"files", "scan.pdf", R"(name="files"; filename="scan.pdf")"},
      {"semi;colon'", "a b.pdf", R"(name="semi;colon'"; filename="a b.pdf")"},
      {"my field", "q\"uote.pdf", R"(name*=utf-8''my%20field; filename="q\"uote.pdf")"},
      {"שדה", "חשבונית.pdf",
       "name*=utf-8''%D7%A9%D7%93%D7%94; filename=\"\xD7\x97\xD7\xA9\xD7\x91\xD7\x95\xD7\xA0\xD7"
       "\x99\xD7\xAA.pdf\""},
      {"a\"#%/<>?{}`b", "back\\slash.pdf",
       R"(name*=utf-8''a%22%23%25%2F%3C%3E%3F%7B%7D%60b; filename="back\\slash.pdf")"},
      {std::string("t\tab\x7f\0", 6), "line\r\nbreak.pdf",
       "name*=utf-8''t%09ab%7F%00; filename=\"line\\\r\\\nbreak.pdf\""},
      {"", "document", R"(name=""; filename="document")"},
  };
  auto path = write_file("content");
  // One file serves every case; each case adds exactly one request, so request i belongs to case
  // i.
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(upload(path, 7, c.field, c.file_name)));
    ASSERT_TRUE(service.wait_for_requests(i + 1));
    const auto request = service.requests()[i];
    const std::string part_head = "Content-Disposition: form-data; " + c.disposition +
                                  "\r\nContent-Type: " + mime_for_path(c.file_name);
    EXPECT_EQ(part_head_of(request), part_head) << c.field;
    // The head, 7 content bytes and the 150-byte frame must match both the announced length and
    // the bytes received.
    EXPECT_EQ(request.header("content-length"), std::to_string(part_head.size() + 7 + 150));
    EXPECT_EQ(request.body.size(), part_head.size() + 7 + 150);
  }
}

TEST_F(UploadRequestTest, EachAttemptDrawsANewBoundary) {
  auto path = write_file("same file");
  std::set<std::string> boundaries;
  // Three uploads of the same file and digest must still carry three distinct boundaries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(upload(path, 9)));
  }
  ASSERT_TRUE(service.wait_for_requests(3));
  for (const auto& request : service.requests()) {
    std::string boundary = boundary_of(request);
    EXPECT_TRUE(std::regex_match(boundary, kBoundary)) << boundary;
    EXPECT_TRUE(request.body.ends_with("\r\n--" + boundary + "--\r\n"));
    boundaries.insert(boundary);
  }
  EXPECT_EQ(boundaries.size(), 3u);
}

TEST_F(UploadRequestTest, FileThatChangedSinceMeasuredEndsTheAttemptAtOnce) {
  struct Case {
    const char* what;
    size_t actual;
    uint64_t declared;
  };
  // The announced size differs from the file's real size in every case, including a file of 10
  // bytes announced as empty; the request goes out with the announced length and must end in a
  // send error.
  const std::vector<Case> cases = {
      {"shorter", 2'000'000, 2'100'000},
      {"shorter by one byte", 50'000, 50'001},
      {"longer", 2'100'000, 2'000'000},
      {"longer by one byte", 50'001, 50'000},
      {"emptied", 0, 30'000},
      {"none declared, bytes present", 10, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto path = write_file(std::string(c.actual, 'f'));
    auto started = std::chrono::steady_clock::now();
    auto result = upload(path, c.declared);
    // The 5 s bound is half the fixture client's 10 s timeout, so ending the attempt by timing out
    // would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
    ASSERT_TRUE(std::holds_alternative<HttpError>(result)) << c.what;
    EXPECT_EQ(std::get<HttpError>(result).kind, HttpErrorKind::kSend) << c.what;

    ASSERT_TRUE(service.wait_for_requests(i + 1)) << c.what;
    const auto request = service.requests()[i];
    // Content-Length follows the declared size, not the real one.
    const uint64_t declared_body = std::stoull(request.header("content-length").value_or("0"));
    EXPECT_EQ(declared_body, kScanPdfPartHead.size() + c.declared + 150) << c.what;
    EXPECT_FALSE(request.body_complete) << c.what;
    // The service got fewer bytes than announced, so the body was given up part-way.
    EXPECT_LT(request.body_size, declared_body) << c.what;
  }
}

TEST_F(UploadRequestTest, ContentRewrittenWithTheSameLengthNeverGetsItsClosingBoundary) {
  struct Case {
    const char* what;
    size_t size;
    size_t changed_at;  // the byte that differs from what was digested
  };
  // The changed byte sits at either end of a small file, at the end of a file of 300 000 bytes and
  // in the middle of a 2 MB file, so the change is caught wherever it lies.
  const std::vector<Case> cases = {
      {"first byte of a small file", 3'000, 0},
      {"last byte of a small file", 3'000, 2'999},
      {"last byte, past the read-ahead", 300'000, 299'999},
      {"in the middle of a large file", 2'000'000, 1'000'000},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string content(c.size, 'o');
    const auto path = write_file(content);
    // Digest of the original bytes; the rewrite keeps the length, so only the hash can show the
    // change.
    const FileDigest measured = *hash_file(path);
    content[c.changed_at] = 'n';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

    File file(std::fopen(path.c_str(), "rb"));
    const auto result =
        send_upload(client, documents_url(service.base_url()), "authorization", "Bearer vk",
                    "files", "scan.pdf", "application/pdf", file.get(), measured);
    ASSERT_TRUE(std::holds_alternative<HttpError>(result)) << c.what;
    EXPECT_EQ(std::get<HttpError>(result).kind, HttpErrorKind::kSend) << c.what;

    ASSERT_TRUE(service.wait_for_requests(i + 1)) << c.what;
    const auto request = service.requests()[i];
    EXPECT_FALSE(request.body_complete) << c.what;
    // The closing boundary never appears, so the service cannot mistake the altered body for a
    // finished upload.
    EXPECT_EQ(request.body.find("--" + boundary_of(request) + "--"), std::string::npos) << c.what;
  }
}

TEST_F(UploadRequestTest, LostConnectionAndSilentServerAreSendingErrors) {
  auto path = write_file(std::string(4 * 1024 * 1024, 'd'));
  // The next request to the documents path has its connection dropped after 10 000 body bytes.
  service.enqueue("/api/v1/documents", FakeAnswer::drop_mid_body(10'000));
  auto dropped = upload(path, 4 * 1024 * 1024);
  ASSERT_TRUE(std::holds_alternative<HttpError>(dropped));
  EXPECT_EQ(std::get<HttpError>(dropped).kind, HttpErrorKind::kSend);
  // The error text carries the full request URL.
  EXPECT_EQ(std::get<HttpError>(dropped).text(),
            "error sending request for url (" + documents_url(service.base_url()) + ")");

  // A 500 ms client against a service that never answers must give a send error marked as a
  // timeout.
  const auto owned_quick = HttpClient::build(500ms).value();
  HttpClient& quick = *owned_quick;
  service.enqueue("/api/v1/documents", FakeAnswer::never());
  auto silent = upload(path, 4 * 1024 * 1024, "files", "scan.pdf", "authorization", &quick);
  ASSERT_TRUE(std::holds_alternative<HttpError>(silent));
  EXPECT_EQ(std::get<HttpError>(silent).kind, HttpErrorKind::kSend);
  EXPECT_TRUE(std::get<HttpError>(silent).timeout);

  // Any status comes back as an answer with its body.
  service.enqueue("/api/v1/documents", FakeAnswer::json(503, {{"error", "busy"}}));
  auto busy = upload(path, 4 * 1024 * 1024);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(busy));
  EXPECT_EQ(std::get<HttpResponse>(busy).status, 503);
  EXPECT_EQ(std::get<HttpResponse>(busy).body["error"], "busy");
}

TEST_F(UploadRequestTest, UnbuildableRequestsSendNothing) {
  auto path = write_file("abc");
  struct Case {
    const char* what;
    std::string url;
    std::string header;
    std::string value;
  };
  const std::string url = documents_url(service.base_url());
  // Each request is rejected before any connection: a header name with a trailing blank or no
  // name, a line break in the value, or an address with no scheme or an ftp scheme.
  const std::vector<Case> cases = {
      {"blank after the header name", url, "authorization ", "vk"},
      {"empty header name", url, "", "vk"},
      {"line break in the key", url, "authorization", "Bearer vk\r\nx-evil: 1"},
      {"address without scheme", documents_url("app.vandrel.io"), "authorization", "vk"},
      {"address of another scheme", documents_url("ftp://127.0.0.1"), "authorization", "vk"},
  };
  for (const auto& c : cases) {
    File file(std::fopen(path.c_str(), "rb"));
    auto result = send_upload(client, c.url, c.header, c.value, "files", "a.pdf", "application/pdf",
                              file.get(), *hash_file(path));
    ASSERT_TRUE(std::holds_alternative<HttpError>(result)) << c.what;
    EXPECT_EQ(std::get<HttpError>(result).text(), "builder error") << c.what;
  }
  // The server saw nothing: the next request is its first.
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(upload(path, 3)));
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(UploadAnswerTest, AReasonPastItsBoundIsCutAtACharacterBoundary) {
  // Concatenates `part` the given number of times.
  const auto repeated = [](const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += part;
    return text;
  };
  const std::string alef = "\xD7\x90";  // two bytes in UTF-8
  const struct {
    const char* name;
    std::string sent;
    std::string read;
  } cases[] = {
      {"at the bound", std::string(kMaxReasonBytes, 'r'), std::string(kMaxReasonBytes, 'r')},
      {"one byte past", std::string(kMaxReasonBytes + 1, 'r'),
       std::string(kMaxReasonBytes, 'r') + "…"},
      {"letters ending at the bound", repeated(alef, 600), repeated(alef, 512) + "…"},
      {"a letter across the bound", "x" + repeated(alef, 600), "x" + repeated(alef, 511) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reason sits in the first element of results, where read_upload_answer looks for it.
    const nlohmann::json body = {{"results", {{{"status", "failed"}, {"reason", c.sent}}}}};
    EXPECT_EQ(read_upload_answer(body).reason, c.read);
  }
}

TEST(UploadAnswerTest, ReadsTheFirstResult) {
  struct Case {
    const char* body;
    UploadResult expected;
  };
  const UploadResult defaults{};
  // Anything other than an object whose results array starts with an object gives the defaults,
  // and only that first element is read. Status and reason are kept only as strings, with their
  // case. documentId is kept as a string or as an integer that fits a signed 64-bit value, turned
  // into its decimal text; floats, larger numbers, booleans, null, arrays and objects are dropped.
  const std::vector<Case> cases = {
      {"{}", defaults},
      {"[]", defaults},
      {"null", defaults},
      {R"("text")", defaults},
      {R"({"results": []})", defaults},
      {R"({"results": {}})", defaults},
      {R"({"results": "created"})", defaults},
      {R"({"results": [1]})", defaults},
      {R"({"results": [{}]})", defaults},
      {R"({"results": [{}, {"status": "failed"}]})", defaults},
      {R"({"status": "duplicate"})", defaults},
      {R"({"results": [{"status": "created", "documentId": "abc-1"}]})",
       {.status = "created", .document_id = "abc-1"}},
      {R"({"results": [{"status": "duplicate", "documentId": 42}, {"status": "failed"}]})",
       {.status = "duplicate", .document_id = "42"}},
      {R"({"results": [{"status": "Duplicate"}]})", {.status = "Duplicate"}},
      {R"({"results": [{"status": 5, "documentId": -7}]})", {.document_id = "-7"}},
      {R"({"results": [{"status": "failed"}]})", {.status = "failed"}},
      {R"({"results": [{"status": "failed", "reason": "too large"}]})",
       {.status = "failed", .reason = "too large"}},
      {R"({"results": [{"status": "failed", "reason": 7}]})", {.status = "failed"}},
      {R"({"results": [{"documentId": ""}]})", {.document_id = ""}},
      {R"({"results": [{"documentId": 42.0}]})", defaults},
      {R"({"results": [{"documentId": 1e3}]})", defaults},
      {R"({"results": [{"documentId": 9223372036854775807}]})",
       {.document_id = "9223372036854775807"}},
      {R"({"results": [{"documentId": 9223372036854775808}]})", defaults},
      {R"({"results": [{"documentId": -9223372036854775808}]})",
       {.document_id = "-9223372036854775808"}},
      {R"({"results": [{"documentId": true}]})", defaults},
      {R"({"results": [{"documentId": null}]})", defaults},
      {R"({"results": [{"documentId": ["1"]}]})", defaults},
      {R"({"results": [{"documentId": {"id": "1"}}]})", defaults},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_upload_answer(nlohmann::json::parse(c.body)), c.expected) << c.body;
  }
}

}  // namespace
}  // namespace vandrel
