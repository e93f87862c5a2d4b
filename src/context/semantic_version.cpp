/*
 * Parses a version text of the form major.minor.patch, with an optional "-" pre-release and "+"
 * build metadata. The result is a SemanticVersion, or an error message naming the first rule
 * broken. Build metadata is split off first at the first "+", then the pre-release at the first
 * "-" of what remains; the three numbers are then read dot by dot.
 */
#include "context/semantic_version.h"

#include <charconv>
#include <limits>

namespace vandrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number must be non-empty and made only of ASCII digits, with no leading zero unless it is "0",
// and must fit in 64 bits. "007" fails on the zero and "18446744073709551616" on its size.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return make_error("empty " + std::string(what) + " version number");
  for (char c : part) {
    if (!is_digit(c))
      return make_error("unexpected character in " + std::string(what) + " version");
  }
  if (part.size() > 1 && part[0] == '0') {
    return make_error("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The digit checks above leave overflow as the only failure that can reach this point.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return make_error("value of " + std::string(what) + " version exceeds " +
                      std::to_string(std::numeric_limits<std::uint64_t>::max()));
  }
  return value;
}

// Dot-separated identifiers; numeric ones of a pre-release may not have leading zeros.
Status check_identifiers(std::string_view text, bool numeric_zeros_matter, std::string_view what) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // With npos the count passed to substr is npos, which takes the rest of the text.
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Empty segments fail here, for example "1.0.0-" or "1.0.0-a..b".
    if (id.empty()) return make_error("empty identifier segment in " + std::string(what));
    bool numeric = true;
    for (char c : id) {
      if (!is_identifier_char(c)) {
        return make_error("unexpected character in " + std::string(what));
      }
      numeric = numeric && is_digit(c);
    }
    // Only pre-release numeric identifiers reject leading zeros; build metadata "+001" passes.
    if (numeric_zeros_matter && numeric && id.size() > 1 && id[0] == '0') {
      return make_error("invalid leading zero in " + std::string(what) + " identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // Splitting at "+" first keeps a "-" inside build metadata from starting a pre-release.
  // "1.2.3-rc.1+b-7" gives build "b-7" and pre-release "rc.1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    if (auto checked = check_identifiers(build, false, "build metadata"); !checked) {
      return make_error(checked.error());
    }
    version.build = std::string(build);
    core = core.substr(0, plus);
  }
  // Only the first "-" of the remainder starts the pre-release; later hyphens are identifier
  // characters.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    if (auto checked = check_identifiers(pre, true, "pre-release"); !checked) {
      return make_error(checked.error());
    }
    version.pre_release = std::string(pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return make_error(last ? "unexpected character after patch version number"
                             : std::string("unexpected end of input while parsing ") +
                                   names[i + 1] + " version number");
    }
    auto number = parse_number(core.substr(0, dot), names[i]);
    if (!number) return make_error(number.error());
    *fields[i] = *number;
    // After the patch number nothing is left to read.
    core = last ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

}  // namespace vandrel
