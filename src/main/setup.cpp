/*
 * Builds, once on the main thread, everything the program's running rests on: the main window at
 * an address from the stored settings or the built-in one, the tray, the upload queue and wake
 * channel with the long-lived tasks that read them, then the first window to show and the queued
 * file arguments. program_tasks binds the real task functions, so setup_app only starts what
 * SetupOptions hands it. register_shell_handlers is separate from setup_app and needs no loop to
 * have run.
 */
#include "main/setup.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/build_settings.h"
#include "app/shared_state.h"
#include "app/upload_queue.h"
#include "commands/commands.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "guard/main_window_guard.h"
#include "main/file_args.h"
#include "main/navigation.h"
#include "net/url.h"
#include "pairing/window_login.h"
#include "platform/shell.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "ui/tray.h"
#include "ui/windows.h"
#include "uploader/enqueue.h"
#include "uploader/upload_worker.h"
#include "util/fatal.h"
#include "watcher/folder_watcher.h"

namespace vandrel {

namespace {

using Path = std::filesystem::path;

// The address as parse_url gave it, and its parts; the navigation filter compares each page
// against this origin.
struct WindowAddress {
  std::string url;
  UrlParts origin;
};

// Both steps must succeed, so a window address never comes without an origin to compare against.
std::optional<WindowAddress> window_address(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  auto origin = url_parts(*url);
  if (!origin) return std::nullopt;
  return WindowAddress{.url = std::move(*url), .origin = std::move(*origin)};
}

// The stored address when the window can show it, else the built-in one: only a fault of the
// build, never a stored value, ends the program here.
WindowAddress main_window(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  if (auto stored = window_address(api_base)) return std::move(*stored);
  auto builtin = window_address(build::kDefaultApiBase);
  if (!builtin) throw FatalError("valid url");
  return std::move(*builtin);
}

}  // namespace

// watch_service is captured by reference and must outlive the watcher task; the update source is
// moved into its task and lives with it.
BackgroundTasks program_tasks(FileWatchService& watch_service, UpdateSource update_source) {
  return BackgroundTasks{
      .upload_worker =
          [](App& app, UploadReceiver queue, UploadSender requeue) {
            run_upload_worker(app, std::move(queue), requeue);
          },
      .watcher =
          [&watch_service](App& app, UploadSender upload_tx, Receiver<Wake> wake_rx) {
            run_watcher(app, watch_service, std::move(upload_tx), std::move(wake_rx));
          },
      .update_check = [source =
                           std::move(update_source)](App& app) { check_for_update(app, source); },
      .window_login = [](App& app) { window_login(app); },
  };
}

bool started_hidden(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--hidden") return true;
  }
  return false;
}

// Shares main_window with setup_app, so this is the same address the window is built on.
std::string main_window_address(std::string_view api_base) { return main_window(api_base).url; }

// A failure in building the window or the tray returns before the channels exist or any task
// starts.
Status setup_app(App& app, const SetupOptions& options) {
  const AppConfig config = load_config(app);

  WindowAddress address = main_window(config.api_base);
  WindowOptions main = main_window_options(
      address.url, [&app, origin = std::move(address.origin)](const Navigation& navigation) {
        return on_navigation(app, origin, navigation);
      });
  // Its content reaches no listener of this computer (the pairing server listens on 127.0.0.1),
  // and not the sign-in page, which signs the window in to whichever account issued the token.
  main.guard = main_window_guard(address.url);
  // Without a guard the window is never built.
  if (!main.guard) return make_error("the main window's address cannot be guarded: " + address.url);
  if (auto built = app.shell().build_window(main); !built) return built;

  if (auto tray = build_tray(app); !tray) return tray;

  // upload_tx ends up in three places: DaemonHandle, the worker's requeue and the watcher, so the
  // queue has several senders.
  auto [upload_tx, upload_rx] = make_upload_queue();
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  app.manage(
      std::make_shared<DaemonHandle>(DaemonHandle{.wake_tx = wake_tx, .upload_tx = upload_tx}));
  app.manage(std::make_shared<UploadStatus>());

  // Receivers cannot be copied, and tasks are copyable functions: they travel in shared boxes.
  auto upload_box = std::make_shared<UploadReceiver>(std::move(upload_rx));
  auto wake_box = std::make_shared<Receiver<Wake>>(std::move(wake_rx));
  const BackgroundTasks& tasks = options.tasks;
  // Each box is captured by one task only, so each receiver is moved out exactly once.
  app.runtime().spawn([&app, run = tasks.upload_worker, upload_box, requeue = upload_tx] {
    run(app, std::move(*upload_box), requeue);
  });
  app.runtime().spawn([&app, run = tasks.watcher, wake_box, upload_tx] {
    run(app, upload_tx, std::move(*wake_box));
  });
  // The update check starts whether or not a key is stored.
  app.runtime().spawn([&app, run = tasks.update_check] { run(app); });

  const bool hidden = started_hidden(options.args);
  if (!read_api_key(app)) {
    show_onboarding_window(app);
  } else {
    // The sign-in runs on its own task, so the main window can be shown before it has finished.
    app.runtime().spawn([&app, run = tasks.window_login] { run(app); });
    if (!hidden) show_main_window(app);
  }

  // All file arguments are gathered first and handed over in one call; with none, nothing is
  // queued.
  FileArgs walk(options.args, {});
  std::vector<Path> files;
  while (auto path = next_file_arg(walk)) files.push_back(std::move(*path));
  if (!files.empty()) enqueue_files_without_waiting(app, files);
  return {};
}

// Both handlers hold `app` by reference, so it must outlive the shell's use of them.
void register_shell_handlers(App& app) {
  app.shell().set_command_handler(
      [&app](BridgeRequest& request) { return dispatch_command(app, request); });
  app.shell().set_window_event_handler([&app](WebWindow& window, const WindowEvent& event) {
    return on_main_window_event(app, window, event);
  });
}

}  // namespace vandrel
