#include "crash/report_address.h"

#include <gtest/gtest.h>

#include <chrono>

#include "crash/crash_reporter.h"
#include "crash/crash_settings.h"
#include "crash/release.h"
#include "crash/report_sender.h"
#include "support/fake_ingest.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/fatal.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

TEST(ReportAddress, ParsesTheFormAndRefusesEverythingElse) {
  const auto good = parse_report_address(
      "https://0123456789abcdef0123456789abcdef@o1.ingest.vandrel.io:8443/4507312");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(good->host, "o1.ingest.vandrel.io:8443");
  EXPECT_EQ(good->project_id, "4507312");
  EXPECT_EQ(good->envelope_url(), "https://o1.ingest.vandrel.io:8443/api/4507312/envelope/");

  const char* bad[] = {
      "",
      "http://0123456789abcdef0123456789abcdef@reports.vandrel.io/1",
      "https://0123456789ABCDEF0123456789abcdef@reports.vandrel.io/1",
      "https://0123456789abcdef0123456789abcde@reports.vandrel.io/1",
      "https://0123456789abcdef0123456789abcdef0@reports.vandrel.io/1",
      "https://0123456789abcdef0123456789abcdef@reports.vandrel.io/",
      "https://0123456789abcdef0123456789abcdef@reports.vandrel.io/12a",
      "https://0123456789abcdef0123456789abcdef@reports.vandrel.io/1/2",
      "https://0123456789abcdef0123456789abcdef@/1",
      "https://0123456789abcdef0123456789abcdef@reports vandrel.io/1",
      "https://0123456789abcdef0123456789abcdef@reports.vandrel.io:http/1",
      "https://0123456789abcdef0123456789abcdef:secret@reports.vandrel.io/1",
      "https://reports.vandrel.io/1",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_report_address(text)) << text;
}

TEST(ReportAddress, TheBuiltInAddressParsesAndTheReleaseIsPackageAtVersion) {
  EXPECT_TRUE(parse_report_address(build::kCrashReportAddress));
  EXPECT_EQ(release_name(), "vandrel-desktop@0.4.3");
  EXPECT_EQ(&release_name(), &release_name());
}

TEST(ReportAddress, ABadAddressIsFatalBeforeTheClientExists) {
  test::TempDir local;
  EXPECT_THROW(start_crash_reporting(KnownFolders{.local_data = local.path()},
                                     "https://not-a-key@reports.vandrel.io/1"),
               FatalError);
  EXPECT_TRUE(std::filesystem::is_empty(local.path()));
}

TEST(CrashEndpoint, OnlyPlainHttpToTheLoopbackWithAPortMayReplaceTheAddress) {
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"http://127.0.0.1:8080/api/42/envelope/", true},
      {"http://[::1]:65535/api/42/envelope/", true},
      {"http://127.0.0.1:1/", true},
      {"https://127.0.0.1:8080/api/42/envelope/", false},  // not what the hook is for
      {"http://127.0.0.1/api/42/envelope/", false},        // no port
      {"http://127.0.0.1:/api/", false},
      {"http://127.0.0.1:65536/api/", false},
      {"http://127.0.0.1:08080/api/", false},
      {"http://127.0.0.1:8080", false},  // no path
      {"http://localhost:8080/api/", false},
      {"http://127.0.0.2:8080/api/", false},
      {"http://[::2]:8080/api/", false},
      {"http://127.0.0.1.evil.example:8080/api/", false},
      {"http://127.0.0.1:8080@evil.example/api/", false},
      {"http://127.0.0.1:8080#@evil.example/api/", false},
      {"http://127.0.0.1:8080\\@evil.example/api/", false},
      {"http://evil.example/127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080/api /", false},
      {"HTTP://127.0.0.1:8080/api/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_test_endpoint(c.url), c.local) << c.url;
}

TEST(ReportSender, ClosingWaitsForQueuedReportsButNoLongerThanItsLimit) {
  for (const auto delay : {0ms, 1500ms}) {
    SCOPED_TRACE(delay.count());
    test::TempDir folder;
    test::FakeIngest ingest(delay);
    ReportSender sender(ingest.endpoint(), folder.path());
    const auto file = folder.path() / "a.envelope";
    ASSERT_TRUE(replace_file_atomically(file, "{}\n"));
    sender.queue(file);
    const auto start = std::chrono::steady_clock::now();
    sender.close(300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, 1000ms);
    if (delay == 0ms) {
      EXPECT_EQ(ingest.bodies().size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(file));
    } else {
      EXPECT_GE(waited, 300ms);
    }
  }
}

}  // namespace
}  // namespace vandrel
