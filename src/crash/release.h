#pragma once

// The release text that every crash report carries: the package name, "@", the version.

#include <string>

namespace vandrel {

// Computed on the first call from the build's package name and version; the same afterwards.
const std::string& release_name();

}  // namespace vandrel
