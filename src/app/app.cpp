/*
 * Builds the application handle from its parts and derives the per-user folders from the known
 * folders and the bundle identifier. A folder is empty when its known folder is missing.
 */
#include "app/app.h"

#include "app/identity.h"
#include "net/http_client.h"
#include "runtime/scheduler.h"

namespace vandrel {

// parts_ is declared before scheduler_, so it is already moved in when the scheduler reads its
// clock.
App::App(AppParts parts)
    : parts_(std::move(parts)), scheduler_(std::make_unique<Scheduler>(parts_.clock)) {}

// Defined here, where Scheduler is a complete type, as the unique_ptr's deleter needs.
App::~App() = default;

std::optional<std::filesystem::path> App::config_dir() const {
  if (!parts_.folders.roaming_data) return std::nullopt;
  return *parts_.folders.roaming_data / kBundleIdentifier;
}

std::optional<std::filesystem::path> App::log_dir() const {
  if (!parts_.folders.local_data) return std::nullopt;
  return *parts_.folders.local_data / kBundleIdentifier / "logs";
}

Result<std::unique_ptr<HttpClient>> App::build_http_client(
    std::chrono::milliseconds total_timeout) const {
  // A builder given in the parts wins over the default client.
  if (parts_.http_clients) return parts_.http_clients(total_timeout);
  return HttpClient::build(total_timeout);
}

}  // namespace vandrel
