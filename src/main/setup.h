#pragma once

// The setup hook: everything the program's life rests on, made once on the main thread when the
// shell's event loop is ready.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/upload_queue.h"
#include "runtime/channel.h"
#include "updater/update_check.h"
#include "util/result.h"

namespace vandrel {

class App;
class FileWatchService;

// The long-lived tasks that the setup starts, each on a thread of its own, keeping no handle.
struct BackgroundTasks {
  std::function<void(App&, UploadReceiver queue, UploadSender requeue)> upload_worker;
  std::function<void(App&, UploadSender upload_tx, Receiver<Wake> wake_rx)> watcher;
  std::function<void(App&)> update_check;
  // Started only when an API key is stored.
  std::function<void(App&)> window_login;
};

// The program's tasks: run_upload_worker, run_watcher over `watch_service`, check_for_update
// from `update_source` and window_login.
BackgroundTasks program_tasks(FileWatchService& watch_service, UpdateSource update_source);

struct SetupOptions {
  // The process's own arguments, the program's path first.
  std::vector<std::string> args;
  BackgroundTasks tasks;
};

// In this order: reads the settings; builds the hidden main window on the web application with
// its navigation filter; builds the tray; makes the upload queue and the wake channel; registers
// DaemonHandle and UploadStatus; starts the upload worker, the folder watcher and the update
// check; then, without a stored key, shows onboarding (also when started hidden), else starts
// the window sign-in and, unless started hidden, shows the main window; last, queues the file
// arguments with one notice. A window, menu or tray failure is returned as the shell gave it.
// Main thread only, once.
Status setup_app(App& app, const SetupOptions& options);

// True when an argument, the first included, is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& args);

// The main window's address: `api_base` without its trailing "/" in its normal form when
// parse_url takes it, else the built-in address of the web application. Whatever is stored, the
// answer is an http or https address with its origin; only a built-in address that does not
// parse throws FatalError("valid url").
std::string main_window_address(std::string_view api_base);

// Gives the shell the program's two handlers: the command dispatcher and the window event
// handler. Start-up calls it before the event loop runs.
void register_shell_handlers(App& app);

}  // namespace vandrel
