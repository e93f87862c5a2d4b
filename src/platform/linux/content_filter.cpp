#include "platform/linux/content_filter.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vandrel {

namespace {

// Every kind of request but media's: a media load that the filter fails at a redirect deadlocks
// the web process, so the guard's module in the web process keeps media (and every other load)
// from the same addresses by sending them nowhere.
const nlohmann::json& all_but_media() {
  static const nlohmann::json types = {"document", "image",        "style-sheet", "script", "font",
                                       "raw",      "svg-document", "popup",       "ping",   "fetch",
                                       "other",    "websocket",    "csp-report"};
  return types;
}

nlohmann::json rule(const std::string& pattern, const char* action,
                    const nlohmann::json& types = all_but_media()) {
  return {{"trigger", {{"url-filter", pattern}, {"resource-type", types}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string content_filter_source(const RequestRules& rules) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& pattern : rules.shut_out) list.push_back(rule(pattern, "block"));
  // Undoes the blocks above, and only them: the rules below still hold.
  for (const auto& pattern : rules.shut_out_exceptions)
    list.push_back(rule(pattern, "ignore-previous-rules"));
  for (const auto& pattern : rules.program_only) {
    nlohmann::json requests = all_but_media();
    requests.erase(std::find(requests.begin(), requests.end(), "document"));
    list.push_back(rule(pattern, "block", requests));
    nlohmann::json frames = rule(pattern, "block", {"document"});
    frames["trigger"]["load-context"] = {"child-frame"};
    list.push_back(std::move(frames));
  }
  // A pattern is ASCII as the guard writes it; any other byte is replaced rather than thrown on.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vandrel
