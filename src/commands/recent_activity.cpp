#include "commands/recent_activity.h"

#include "util/utf8.h"

namespace vandrel {

namespace {

// Deeper values than any entry holds are damaged lines: copying and freeing a value recurse once
// per level, and the log must not be able to exhaust the stack.
constexpr int kMaxDepth = 128;

struct TooDeep {};

// One line as one JSON value with only space, tab, carriage return and line feed around it.
std::optional<nlohmann::json> parse_line(std::string_view line) {
  // The JSON reader would pass over a byte-order mark; in a line it is damage.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const auto limit_depth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    auto value = nlohmann::json::parse(line.begin(), line.end(), limit_depth, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace

nlohmann::json recent_activity(std::string_view log_text) {
  auto entries = nlohmann::json::array();
  if (log_text.empty() || !is_valid_utf8(log_text)) return entries;
  size_t end = log_text.size();
  if (log_text[end - 1] == '\n') --end;  // the last line feed opens no empty line
  for (size_t taken = 0; taken < kRecentActivityLines; ++taken) {
    const size_t feed = end == 0 ? std::string_view::npos : log_text.rfind('\n', end - 1);
    const size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    std::string_view line = log_text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = parse_line(line)) entries.push_back(std::move(*value));
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  return entries;
}

}  // namespace vandrel
