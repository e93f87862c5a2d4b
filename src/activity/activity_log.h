#pragma once

// The activity log uploads.log: one compact JSON object per line, rotated once above 5 MiB.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vandrel {

class App;

// The full path of uploads.log. Throws FatalError("no app log dir") without a local data folder.
std::filesystem::path activity_log_path(const App& app);

// Appends one entry {ts, event, path, ...members of `extra`}. Never fails and never reports.
void log_activity(const App& app, std::string_view event, std::string_view path,
                  nlohmann::json extra = nlohmann::json::object());

// Hands `read` the bytes of uploads.log as they are now, mapped rather than copied; false, and
// `read` is not called, when the file cannot be opened. Entries wait meanwhile: a short write is
// cut back, which would take mapped bytes away.
bool read_activity_log(const App& app, const std::function<void(std::string_view)>& read);

}  // namespace vandrel
