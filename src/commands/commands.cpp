/*
 * Maps a page's command name to a Command and runs it, answering through the request's responder.
 * dispatch_command looks the name up in kCommands. Quick commands run at once through run_command.
 * For pick_folder and start_pairing, the request is moved into a shared pointer and run in a task
 * on the app's runtime, so their waiting does not hold up the caller. run_command takes arguments
 * through CommandArgs, the daemon before any page key, and rejects with the first failure's text
 * before calling into the settings or onboarding commands.
 */
#include "commands/commands.h"

#include <array>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/shared_state.h"
#include "commands/command_args.h"
#include "commands/folder_picker.h"
#include "commands/onboarding_commands.h"
#include "commands/settings_commands.h"
#include "platform/bridge.h"
#include "runtime/runtime.h"
#include "util/json_text.h"

namespace vandrel {

namespace {

// command_named searches this table in order by exact comparison. A value added to Command needs
// an entry here and a larger array size, or no page can reach it.
constexpr std::array<std::pair<std::string_view, Command>, 10> kCommands = {{
    {"pick_folder", Command::kPickFolder},
    {"get_settings", Command::kGetSettings},
    {"save_api_key", Command::kSaveApiKey},
    {"save_settings", Command::kSaveSettings},
    {"start_pairing", Command::kStartPairing},
    {"delete_api_key", Command::kDeleteApiKey},
    {"finish_onboarding", Command::kFinishOnboarding},
    {"get_recent_activity", Command::kGetRecentActivity},
    {"complete_onboarding", Command::kCompleteOnboarding},
    {"open_settings_window", Command::kOpenSettingsWindow},
}};

// The JSON text a command resolves with when it has no value to give.
constexpr std::string_view kNull = "null";

// Success resolves with JSON null; failure rejects with the status's error text.
void answer_status(Responder& responder, const Status& status) {
  if (status) {
    responder.resolve(std::string(kNull));
  } else {
    responder.reject_with_text(status.error());
  }
}

// Success resolves with the text quoted as a JSON string, so abc arrives as "abc" with its quotes;
// failure rejects with the error text.
void answer_text(Responder& responder, const Result<std::string>& text) {
  if (text) {
    responder.resolve(json_string_text(*text));
  } else {
    responder.reject_with_text(text.error());
  }
}

// Runs one command whose arguments are taken here; answers through the request's responder.
void run_command(App& app, Command command, const BridgeRequest& request) {
  // Every branch below answers exactly once through this responder and then returns.
  Responder& responder = *request.responder;
  CommandArgs args(app, request);
  switch (command) {
    case Command::kPickFolder: {
      auto folder = pick_folder(app);
      // A cancelled or failed dialog resolves with null instead of rejecting.
      responder.resolve(folder ? json_string_text(*folder) : std::string(kNull));
      return;
    }
    case Command::kGetSettings:
      responder.resolve(settings_view_json(get_settings(app)));
      return;
    case Command::kSaveApiKey: {
      // The daemon is taken before the key, so missing shared state rejects before the page's
      // arguments are looked at.
      auto daemon = args.daemon();
      if (!daemon) return responder.reject_with_text(daemon.error());
      auto key = args.key();
      if (!key) return responder.reject_with_text(key.error());
      // The first * unwraps the Result and the second the shared pointer inside it.
      return answer_status(responder, save_api_key(app, **daemon, *key));
    }
    case Command::kSaveSettings: {
      auto daemon = args.daemon();
      if (!daemon) return responder.reject_with_text(daemon.error());
      auto cfg = args.cfg();
      if (!cfg) return responder.reject_with_text(cfg.error());
      return answer_status(responder, save_settings(app, **daemon, *cfg));
    }
    case Command::kStartPairing: {
      auto daemon = args.daemon();
      if (!daemon) return responder.reject_with_text(daemon.error());
      // The calling window's label lets pairing skip reloading the window the call came from.
      return answer_text(responder, start_pairing(app, **daemon, request.window_label));
    }
    case Command::kDeleteApiKey: {
      auto daemon = args.daemon();
      if (!daemon) return responder.reject_with_text(daemon.error());
      return answer_status(responder, delete_api_key(app, **daemon));
    }
    case Command::kFinishOnboarding:
      finish_onboarding(app);
      responder.resolve(std::string(kNull));
      return;
    case Command::kGetRecentActivity:
      responder.resolve(get_recent_activity(app).dump());
      return;
    case Command::kCompleteOnboarding: {
      auto daemon = args.daemon();
      if (!daemon) return responder.reject_with_text(daemon.error());
      return answer_text(responder, complete_onboarding(app, **daemon, request.window_label));
    }
    case Command::kOpenSettingsWindow:
      open_settings_window(app);
      responder.resolve(std::string(kNull));
      return;
  }
}

// Only these two wait on something outside the app, a dialog or the browser, so only they leave
// the calling thread.
bool runs_as_task(Command command) {
  return command == Command::kPickFolder || command == Command::kStartPairing;
}

}  // namespace

std::optional<Command> command_named(std::string_view name) {
  for (const auto& [command_name, command] : kCommands) {
    if (name == command_name) return command;
  }
  return std::nullopt;
}

bool dispatch_command(App& app, BridgeRequest& request) {
  const auto command = command_named(request.command);
  // An unknown name returns before the request is touched, so the caller still owns it.
  if (!command) return false;
  if (!runs_as_task(*command)) {
    run_command(app, *command, request);
    return true;
  }
  // The task must own the request after this function returns, so it is moved out and the caller's
  // copy is left moved-from. app is captured by reference, so App has to outlive the task.
  auto moved = std::make_shared<BridgeRequest>(std::move(request));
  app.runtime().spawn([&app, command = *command, moved] { run_command(app, command, *moved); });
  return true;
}

}  // namespace vandrel
