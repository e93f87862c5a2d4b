/*
 * Runs the crash-report client for the process. The CrashReporter constructor works in a fixed
 * order: it fills in the default endpoint, creates the private folder, turns records left by
 * earlier runs into envelopes, opens and locks this run's record file (which installs the signal
 * handlers), starts the sender, and only then registers itself as the fatal-error observer. The
 * destructor unregisters before it closes the sender. Each saved report is an envelope file named
 * after its event id and queued to the sender.
 */
#include "crash/crash_reporter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/identity.h"
#include "crash/crash_event.h"
#include "crash/crash_record.h"
#include "crash/release.h"
#include "crash/report_sender.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/private_files.h"
#include "util/read_file.h"

namespace vandrel {

class CrashReporter final : public FatalErrorObserver {
 public:
  explicit CrashReporter(CrashReporterOptions options) : options_(std::move(options)) {
    if (options_.endpoint.empty()) options_.endpoint = options_.address.envelope_url();
    (void)make_private_folder(options_.folder);
    send_left_over_records();
    open_own_record();
    sender_ = std::make_unique<ReportSender>(options_.endpoint, options_.folder);
    set_fatal_error_observer(this);
  }

  ~CrashReporter() override {
    set_fatal_error_observer(nullptr);
    // Unregistering first means no fatal_error can queue a report to a sender that is closing.
    sender_->close(kCrashShutdownTimeout);
  }

  void fatal_error(std::string_view message) override {
    // If the envelope cannot be written, nothing is queued.
    const auto file = save(record_fatal_error(message));
    if (file) sender_->queue(*file);
  }

  void activity(std::string_view event) override { add_breadcrumb(event); }

 private:
  // The envelope of `record`, written to the folder for the sender.
  std::optional<std::filesystem::path> save(const CrashRecord& record) {
    const std::string id = new_event_id();
    const auto event = crash_event(record, options_.release, id);
    auto path = options_.folder / (id + ".envelope");
    if (!replace_file_atomically(path, crash_envelope(event, options_.address)))
      return std::nullopt;
    return path;
  }

  // The record files of runs that ended: each one not locked by a living process becomes an
  // envelope, or goes when it is empty.
  void send_left_over_records() {
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder gives no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, error)) {
      if (entry.path().extension() != ".record") continue;
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // The non-blocking lock succeeds only when no process holds the file locked, so the record
      // of a run that is still running is skipped.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const auto text = read_file(entry.path());
        // A record whose report could not be saved stays for the next start.
        const bool done = text && (text->empty() || save(parse_crash_record(*text)));
        if (done) std::filesystem::remove(entry.path(), error);
      }
      ::close(fd);
    }
  }

  // This run's record file, held open and locked for the signal handler.
  void open_own_record() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto name =
        std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
        ".record";
    const int fd =
        ::open((options_.folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // If the file cannot be opened, no signal handler or terminate hook is installed for this run.
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    install_crash_handlers(fd);
  }

  CrashReporterOptions options_;
  std::unique_ptr<ReportSender> sender_;
};

CrashGuard::CrashGuard(std::unique_ptr<CrashReporter> reporter) : reporter_(std::move(reporter)) {}
CrashGuard::~CrashGuard() = default;

std::unique_ptr<CrashGuard> start_crash_reporter(CrashReporterOptions options) {
  return std::make_unique<CrashGuard>(std::make_unique<CrashReporter>(std::move(options)));
}

bool is_local_test_endpoint(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  // The authority runs to the first slash, so nothing after it (an "@", a "#") can name a host.
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = url.substr(0, slash);
  const std::string_view path = url.substr(slash);
  std::string_view port;
  for (const std::string_view host : {"127.0.0.1:", "[::1]:"})
    if (authority.starts_with(host)) port = authority.substr(host.size());
  if (port.empty() || port.size() > 5 || port.front() == '0' ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(std::string(port)) > 65535)
    return false;
  // The path, which starts with "/", may hold only printable ASCII other than space.
  return std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::unique_ptr<CrashGuard> start_crash_reporting(const KnownFolders& folders,
                                                  std::string_view address_text) {
  auto address = parse_report_address(address_text);
  if (!address) throw FatalError(address.error());
  std::filesystem::path folder;
  if (folders.local_data) {
    folder = *folders.local_data / kBundleIdentifier / "crash-reports";
  } else {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vandrel-crash.XXXXXX").string();
    // mkdtemp creates the folder with owner-only access; if it fails, folder stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
  }
  std::string endpoint;
  if (const char* value = std::getenv(kCrashEndpointVariable); value && *value) {
    if (is_local_test_endpoint(value))
      endpoint = value;
    else
      std::fprintf(stderr, "%s ignored: only http://127.0.0.1:PORT/... or http://[::1]:PORT/...\n",
                   kCrashEndpointVariable);
  }
  return start_crash_reporter(
      {std::move(*address), release_name(), std::move(folder), std::move(endpoint)});
}

}  // namespace vandrel
