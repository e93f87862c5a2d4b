#include "support/test_app.h"

#include "net/http_client.h"

namespace vandrel::test {

TestApp::TestApp(FakeClock::Mode clock_mode)
    : clock(clock_mode), runtime_(std::make_unique<Runtime>()) {
  std::filesystem::create_directories(desktop());
  app_ = std::make_unique<App>(AppParts{
      .folders =
          KnownFolders{.roaming_data = roaming(), .local_data = local(), .desktop = desktop()},
      .credentials = credentials,
      .notifier = notifier,
      .shell = shell,
      .clock = clock,
      .runtime = *runtime_,
      .http_clients = [this](auto timeout) { return build_http_client(timeout); },
  });
}

std::unique_ptr<App> TestApp::make_app(const KnownFolders& folders, CredentialBackend& store) {
  return std::make_unique<App>(
      AppParts{.folders = folders,
               .credentials = store,
               .notifier = notifier,
               .shell = shell,
               .clock = clock,
               .runtime = *runtime_,
               .http_clients = [this](auto timeout) { return build_http_client(timeout); }});
}

Result<std::unique_ptr<HttpClient>> TestApp::build_http_client(std::chrono::milliseconds timeout) {
  return http_clients ? http_clients(timeout) : HttpClient::build(timeout);
}

TestApp::~TestApp() {
  // Tasks still running must end before the doubles they use go away, and so must the work they
  // posted to the main thread, which uses the application handle.
  runtime_->join_all();
  shell.finish();
}

}  // namespace vandrel::test
