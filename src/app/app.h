#pragma once

// The application handle: the one object through which the program's code reaches its folders,
// the credential store, notifications, the shell, the clock, its tasks and the shared state.
// Nothing in the core reads a global.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "platform/known_folders.h"
#include "util/result.h"

namespace vandrel {

class Clock;
class CredentialBackend;
class HttpClient;
class Notifier;
class Runtime;
class Scheduler;
class Shell;

// Builds an HTTP client with a total time-out, or says why it cannot.
using HttpClientBuilder =
    std::function<Result<std::unique_ptr<HttpClient>>(std::chrono::milliseconds total_timeout)>;

struct AppParts {
  KnownFolders folders;
  CredentialBackend& credentials;
  Notifier& notifier;
  Shell& shell;
  Clock& clock;
  Runtime& runtime;
  // The libcurl client when empty.
  HttpClientBuilder http_clients = {};
};

class App {
 public:
  explicit App(AppParts parts);
  // Drops the scheduled jobs that have not started and waits for those that run.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const KnownFolders& folders() const { return parts_.folders; }
  // The roaming folder named after the bundle identifier: settings, records, captures.
  std::optional<std::filesystem::path> config_dir() const;
  // Where the upload records live (the same folder as the settings).
  std::optional<std::filesystem::path> data_dir() const { return config_dir(); }
  // The local folder named after the bundle identifier, then "logs".
  std::optional<std::filesystem::path> log_dir() const;

  CredentialBackend& credentials() const { return parts_.credentials; }
  Notifier& notifier() const { return parts_.notifier; }
  Shell& shell() const { return parts_.shell; }
  Clock& clock() const { return parts_.clock; }
  Runtime& runtime() const { return parts_.runtime; }
  // Jobs at a moment of the clock, which hold no thread while they wait (src/runtime/scheduler.h).
  Scheduler& scheduler() const { return *scheduler_; }
  // A new HTTP client of the network operation that asks; an error value when none can be built.
  Result<std::unique_ptr<HttpClient>> build_http_client(
      std::chrono::milliseconds total_timeout) const;

  // Registers shared state of type T, replacing an earlier one.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // The registered state of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  AppParts parts_;
  std::unique_ptr<Scheduler> scheduler_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vandrel
