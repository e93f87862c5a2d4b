#include "app/app.h"

#include "app/identity.h"

namespace vandrel {

std::optional<std::filesystem::path> App::config_dir() const {
  if (!parts_.folders.roaming_data) return std::nullopt;
  return *parts_.folders.roaming_data / kBundleIdentifier;
}

std::optional<std::filesystem::path> App::log_dir() const {
  if (!parts_.folders.local_data) return std::nullopt;
  return *parts_.folders.local_data / kBundleIdentifier / "logs";
}

}  // namespace vandrel
