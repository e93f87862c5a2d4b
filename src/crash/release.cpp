#include "crash/release.h"

#include "crash/crash_settings.h"

namespace vandrel {

const std::string& release_name() {
  // "{}@{}" over the package name and the version.
  static const std::string name = std::string(build::kPackageName) + "@" + build::kVersion;
  return name;
}

}  // namespace vandrel
