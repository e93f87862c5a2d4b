#pragma once

// An application handle over temporary folders and test doubles, with no desktop session.

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "runtime/runtime.h"
#include "support/fake_clock.h"
#include "support/fake_notifier.h"
#include "support/fake_shell.h"
#include "support/memory_credentials.h"
#include "support/temp_dir.h"

namespace vandrel::test {

class TestApp {
 public:
  explicit TestApp(FakeClock::Mode clock_mode = FakeClock::Mode::kAutoAdvance);
  ~TestApp();

  App& app() { return *app_; }
  operator App&() { return *app_; }

  // Another handle over the same doubles, with other folders or another credential store.
  std::unique_ptr<App> make_app(const KnownFolders& folders, CredentialBackend& store);
  std::unique_ptr<App> make_app(const KnownFolders& folders) {
    return make_app(folders, credentials);
  }
  std::unique_ptr<App> make_app(CredentialBackend& store) {
    return make_app(app().folders(), store);
  }

  // The temporary folders standing for the roaming and local data folders and the Desktop.
  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path roaming() const { return temp_.path() / "roaming"; }
  std::filesystem::path local() const { return temp_.path() / "local"; }
  std::filesystem::path desktop() const { return temp_.path() / "desktop"; }

  TempDir temp_;
  FakeClock clock;
  FakeShell shell;
  FakeNotifier notifier;
  MemoryCredentials credentials;
  // Builds the HTTP clients of both handles when set (a test's failing builder); else libcurl's.
  HttpClientBuilder http_clients;

 private:
  Result<std::unique_ptr<HttpClient>> build_http_client(std::chrono::milliseconds timeout);

  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<App> app_;
};

}  // namespace vandrel::test
