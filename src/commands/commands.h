#pragma once

// The command bridge's dispatcher: the ten commands of the local pages by their exact names.

#include <optional>
#include <string_view>

namespace vandrel {

class App;
struct BridgeRequest;

enum class Command {
  kPickFolder,
  kGetSettings,
  kSaveApiKey,
  kSaveSettings,
  kStartPairing,
  kDeleteApiKey,
  kFinishOnboarding,
  kGetRecentActivity,
  kCompleteOnboarding,
  kOpenSettingsWindow,
};

// The command of that exact name (case-sensitive, whole bytes), or none.
std::optional<Command> command_named(std::string_view name);

// Takes one page call. False for a name that is no command: the request is left untouched and
// the shell rejects it as not found. Otherwise the request is consumed and answered once: the
// eight quick commands here and now on the calling (main) thread, pick_folder and start_pairing
// from a task of their own. Arguments are taken in order, the shared state first, then the
// page's keys; the first that cannot be taken rejects the call before any of the command's work.
bool dispatch_command(App& app, BridgeRequest& request);

}  // namespace vandrel
