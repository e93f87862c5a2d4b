#pragma once

// The application's identity.

namespace vandrel {

inline constexpr const char* kProductName = "Vandrel Desktop";
inline constexpr const char* kVersion = "0.4.3";
inline constexpr const char* kPackageName = "vandrel-desktop";
// Names the per-user folders and the stored credential's service.
inline constexpr const char* kBundleIdentifier = "io.vandrel.desktop";

}  // namespace vandrel
