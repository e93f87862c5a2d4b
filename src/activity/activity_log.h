#pragma once

// The activity log uploads.log: one compact JSON object per line, rotated once above 5 MiB.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vandrel {

class App;

// The full path of uploads.log. Throws FatalError("no app log dir") without a local data folder.
std::filesystem::path activity_log_path(const App& app);

// Appends one entry {ts, event, path, ...members of `extra`}. Never fails and never reports.
void log_activity(const App& app, std::string_view event, std::string_view path,
                  nlohmann::json extra = nlohmann::json::object());

}  // namespace vandrel
