#pragma once

// How web servers may read the path of an address: the guard's loose reading, and the escapes
// of the characters that it folds, for the request rules that must cover it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// A server that decodes a path more than this many times over is not one we know of.
inline constexpr int kMaxDecodeRounds = 16;

// Every reading of `path` that a web server may compare: escapes decoded round after round until
// nothing changes (escaped escapes too, and escapes that decoding completes: "%%36%63",
// "%6%63"), each character that Unicode's compatibility and case folds take to ASCII written so
// ("ſ" as "s", the Kelvin sign as "k", a fullwidth "ｄ" as "d", a soft hyphen as nothing, an
// overlong UTF-8 form as its ASCII character), ASCII letters in lower case, "\" as "/" and runs
// of "/" as one. Each round gives two readings: the path as decoded so far, and the path as a
// server resolves it, with segment parameters (";x" to the end of each segment) dropped and dot
// segments resolved, which that server's next round decodes. So "/Desktop//%6Cogin",
// "/desktop;x/login" and "/x/..%2Fdesktop/login" are each read as "/desktop/login"; the last
// reading is the resolved one of the last round.
// None when the path still decodes after kMaxDecodeRounds rounds, or when servers resolve its
// dot segments in two ways (a ".." after an empty segment that follows another: "/a//.."): such
// a path may be read as any.
std::optional<std::vector<std::string>> path_readings(std::string_view path);

// Patterns of the request rules' dialect (platform/window_guard.h), each the escaped UTF-8 of a
// set of characters as the engine writes it ("%ef%b[cd]": the fullwidth forms), and overlong
// forms. Together they match every character that the readings fold to ASCII, and no letter of
// the scripts that paths are written in (Hebrew, Arabic, Cyrillic, Greek, CJK, accented Latin).
struct FoldingEscape {
  std::string_view pattern;
  // Some of its characters fold to nothing (format characters, variation selectors).
  bool may_vanish = false;
};
std::span<const FoldingEscape> folding_escapes();

// The escapes of the characters that fold to what ends a segment or makes a dot segment: "/",
// "\", ";", "%" (an escape to come), "." or "..", and overlong forms, which may be any of these.
std::span<const std::string_view> structural_escapes();

}  // namespace vandrel
