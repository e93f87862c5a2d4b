#include "platform/linux/content_filter.h"

#include <nlohmann/json.hpp>

namespace vandrel {

namespace {

nlohmann::json rule(const std::string& pattern, const char* action) {
  return {{"trigger", {{"url-filter", pattern}}}, {"action", {{"type", action}}}};
}

}  // namespace

std::string content_filter_source(const RequestRules& rules) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& pattern : rules.shut_out) list.push_back(rule(pattern, "block"));
  // Undoes the blocks above, and only them: the rules below still hold.
  for (const auto& pattern : rules.shut_out_exceptions)
    list.push_back(rule(pattern, "ignore-previous-rules"));
  for (const auto& pattern : rules.program_only) {
    nlohmann::json requests = rule(pattern, "block");
    requests["trigger"]["resource-type"] = {
        "image", "style-sheet", "script", "font",      "raw",   "svg-document", "media",
        "popup", "ping",        "fetch",  "websocket", "other", "csp-report"};
    list.push_back(std::move(requests));
    nlohmann::json frames = rule(pattern, "block");
    frames["trigger"]["resource-type"] = {"document"};
    frames["trigger"]["load-context"] = {"child-frame"};
    list.push_back(std::move(frames));
  }
  // A pattern is ASCII as the guard writes it; any other byte is replaced rather than thrown on.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vandrel
