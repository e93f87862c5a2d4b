#include "pairing/pairing_request.h"

#include "util/query_encoding.h"
#include "util/utf8.h"

namespace vandrel {

namespace {

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string> pairing_code_from_request(std::string_view request) {
  if (request.empty()) return std::nullopt;
  std::string_view line = first_line(request);
  constexpr std::string_view kMethod = "GET ";
  if (!line.starts_with(kMethod)) return std::nullopt;
  line.remove_prefix(kMethod.size());
  const std::string_view path = line.substr(0, line.find(' '));
  constexpr std::string_view kPairPath = "/pair?";
  if (!path.starts_with(kPairPath)) return std::nullopt;
  std::string_view query = path.substr(kPairPath.size());

  constexpr std::string_view kCodeName = "code=";
  for (;;) {
    const size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    if (piece.starts_with(kCodeName)) {
      std::string code = percent_decode(piece.substr(kCodeName.size()));
      if (!is_valid_utf8(code)) return std::nullopt;
      if (!code.empty()) return code;
    }
    if (end == std::string_view::npos) return std::nullopt;
    query.remove_prefix(end + 1);
  }
}

}  // namespace vandrel
