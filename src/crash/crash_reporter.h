#pragma once

// The crash-report client: reports the process's fatal errors to the crash-report service.
//
// Started first, on the main thread, it covers every thread: the fatal signals SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT, std::terminate (an exception that nothing caught) and the fatal
// errors that the program reports through report_fatal_error (an exception that left a task).
// Each report carries the release, level "fatal", the failing thread's stack trace, the last
// 100 breadcrumbs (activity event names and times only) and the operating system; never the API
// key, a login token, a cookie or a document path. Every event is sent; nothing else is: no
// record of runs or sessions, no performance data.
//
// A fatal error the process survives is sent at once by the client's own thread. A signal's
// record is written, in the handler, to a file opened at start in the client's private folder,
// and sent by the next start.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "crash/crash_settings.h"
#include "crash/report_address.h"
#include "platform/known_folders.h"

namespace vandrel {

// How long closing the client waits for reports still queued.
inline constexpr std::chrono::milliseconds kCrashShutdownTimeout{2000};
// The report address of this build.
inline constexpr const char* kBuiltInAddress = build::kCrashReportAddress;

struct CrashReporterOptions {
  ReportAddress address;
  std::string release;
  // The private folder of records and unsent reports (make_private_folder).
  std::filesystem::path folder;
  // Where envelopes are posted; empty: address.envelope_url().
  std::string endpoint;
};

class CrashReporter;

// Held by app_main for as long as it runs. Releasing it closes the client, waiting up to
// kCrashShutdownTimeout for queued reports. Only a fatal error that leaves app_main releases it
// (report the error with report_fatal_error first); the ends of the event loop end the process
// without releasing it, so they never wait for the client.
class CrashGuard {
 public:
  explicit CrashGuard(std::unique_ptr<CrashReporter> reporter);
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

 private:
  std::unique_ptr<CrashReporter> reporter_;
};

// Starts the client for the whole process: sends what earlier runs left, then reports this one.
// Start it once, before other threads exist.
std::unique_ptr<CrashGuard> start_crash_reporter(CrashReporterOptions options);

// Names an ingest of a test's own that reports are posted to in place of the address's.
inline constexpr const char* kCrashEndpointVariable = "VANDREL_CRASH_REPORT_ENDPOINT";

// Whether `url` may stand in for the envelope address: plain http to 127.0.0.1 or [::1] with a
// port, and a path, so that no report ever leaves the machine unencrypted.
bool is_local_test_endpoint(std::string_view url);

// Start-up's step: parses the report address (the built-in one unless given), throwing
// FatalError when it does not parse (before anything starts), and starts the client with
// release_name() and the folder crash-reports in the local data folder named after the bundle
// identifier (else a private folder of the temporary folder). Envelopes go to the address, or to
// kCrashEndpointVariable's value when is_local_test_endpoint holds for it; any other value is
// ignored with a line on standard error.
std::unique_ptr<CrashGuard> start_crash_reporting(const KnownFolders& folders,
                                                  std::string_view address = kBuiltInAddress);

}  // namespace vandrel
