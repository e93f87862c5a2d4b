// The program's entry: start-up, then the GTK main loop for the rest of the process's life.
//
// In this order: the shell's seven services are set up (single instance, global shortcut,
// sign-in autostart, notifications, dialogs, URL opener, updater), then the application
// context is built on a thread of its own, then the shell is built from it, starting the
// services in that order, and the loop runs the setup hook and everything after it. The process
// ends inside the loop (quit, a second launch, an installed update) without waiting for its
// tasks, or on a fatal error with exit status 101.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/identity.h"
#include "capture/capture.h"
#include "context/app_context.h"
#include "crash/crash_reporter.h"
#include "crash/release.h"
#include "main/file_args.h"
#include "main/setup.h"
#include "main/shell_content.h"
#include "platform/linux/app_indicator_tray.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/inotify_watcher.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/portal_shortcut.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/x11_shortcut.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_folders.h"
#include "runtime/clock.h"
#include "runtime/process_end.h"
#include "runtime/runtime.h"
#include "util/fatal.h"
#include "util/private_files.h"

namespace vandrel {
namespace {

// A fatal error that leaves start-up or the setup hook: its message on standard error and in a
// report, which closing the crash-report client waits for (at most 2 s).
[[noreturn]] void fatal(const std::string& message, std::unique_ptr<CrashGuard>& crash_reporting) {
  std::fprintf(stderr, "%s\n", message.c_str());
  report_fatal_error(message);
  crash_reporting.reset();
  end_process(101);
}

UpdateSource update_source_of(const AppContext& context) {
  UpdateSource source;
  const auto updater = context.manifest.plugins.find("updater");
  if (updater == context.manifest.plugins.end() || !updater->second.is_object()) return source;
  const auto& settings = updater->second;
  if (const auto endpoints = settings.find("endpoints");
      endpoints != settings.end() && endpoints->is_array() && !endpoints->empty() &&
      endpoints->front().is_string())
    source.manifest_url = endpoints->front().get<std::string>();
  if (const auto pubkey = settings.find("pubkey"); pubkey != settings.end() && pubkey->is_string())
    source.pubkey = pubkey->get<std::string>();
  return source;
}

// The desktop gets this long for each of the portal's answers to the shortcut's binding, the
// user's choice in its dialog included.
constexpr std::chrono::seconds kPortalAnswerTimeout{120};

std::string_view environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::filesystem::path folder_or_here(const std::optional<std::filesystem::path>& folder) {
  return folder ? *folder : std::filesystem::path(".");
}

void start(int argc, char** argv, const KnownFolders& folders,
           std::unique_ptr<CrashGuard>& crash_reporting) {
  const std::vector<std::string> args(argv, argv + argc);

  // The services, in their order; each starts when the shell is built.
  std::unique_ptr<App> app;
  // A launch handed over before the setup hook has run waits for it.
  SecondLaunches launches;
  SingleInstance single_instance(kBundleIdentifier,
                                 [&launches](std::vector<std::string> launch, std::string cwd) {
                                   launches.arrive(std::move(launch), std::move(cwd));
                                 });
  GtkLoop loop;
  GtkClipboardReader clipboard(loop);
  LibnotifyNotifier notifier;
  SecretServiceCredentials credentials;
  SystemClock clock;
  Runtime runtime;
  InotifyWatchService watch_service(clock);

  // The application context, on a thread of its own.
  AppContext context = build_app_context_on_own_thread(PageAssets::embedded());
  const UpdateSource update_source = update_source_of(context);

  // The shell's build: the services start in their order.
  const auto role = single_instance.start(argc, argv);
  if (!role.ok()) throw FatalError("error while building Vandrel Desktop: " + role.error());
  if (role.value() == SingleInstance::Role::kHandedOver) end_process(0);

  CaptureShortcut capture_shortcut(clipboard);
  const auto on_press = [&app, &capture_shortcut] {
    if (app) capture_shortcut.on_capture_shortcut(*app, ShortcutState::kPressed);
  };
  std::unique_ptr<X11Shortcut> x11_shortcut;
  std::unique_ptr<PortalShortcut> portal_shortcut;
  if (is_wayland_session(environment_value("XDG_SESSION_TYPE"),
                         environment_value("WAYLAND_DISPLAY"))) {
    // An X11 grab would see keys only in XWayland windows. The portal answers on the loop, and
    // the desktop may ask the user first. No portal, no GlobalShortcuts or a declined binding is
    // not the key held by another program: the program runs without the shortcut.
    portal_shortcut = PortalShortcut::bind(
        kPortalAnswerTimeout, on_press,
        [](const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); });
  } else if (auto grab = X11Shortcut::grab(nullptr, on_press); grab.ok()) {
    x11_shortcut = std::move(grab.value());
  } else {
    if (grab.error() != kNoX11Display)
      throw FatalError("error while building Vandrel Desktop: " + grab.error());
    // Nothing to register with: the program runs without the shortcut.
    std::fprintf(stderr, "%s\n", grab.error().c_str());
  }

  if (const auto gtk = init_gtk(kBundleIdentifier); !gtk.ok())
    throw FatalError("error while building Vandrel Desktop: " + gtk.error());
  // The setup hook's key lookup then finds the store's session open. Started once GTK is up:
  // opened while GTK starts, the session slowed GTK's own start by about 8 ms.
  credentials.connect_in_background();
  const auto program = running_program();
  const auto local = folder_or_here(folders.local_data) / kBundleIdentifier;
  LinuxShell shell(
      loop, shell_content(std::move(context)),
      LinuxShellOptions{
          .web_data_dir = local / "webview",
          .web_cache_dir = std::filesystem::path(g_get_user_cache_dir()) / kBundleIdentifier,
          // Built beside the program.
          .web_extensions_dir =
              program.ok() ? std::optional(program.value().parent_path() / "web-extensions")
                           : std::nullopt,
          .runtime_dir = user_runtime_dir(),
          .config_home = folder_or_here(folders.roaming_data),
          .program = program.ok() ? program.value() : std::filesystem::path(args[0])});
  app = std::make_unique<App>(AppParts{.folders = folders,
                                       .credentials = credentials,
                                       .notifier = notifier,
                                       .shell = shell,
                                       .clock = clock,
                                       .runtime = runtime});
  register_shell_handlers(*app);
  // Folders that an earlier version left readable by others are closed before anything is read
  // from them, not only at the next write into them.
  if (const auto config = app->config_dir()) (void)make_private_folder(*config);
  if (const auto logs = app->log_dir()) (void)make_private_folder(logs->parent_path(), "logs");

  // The loop: the setup hook first, once it runs.
  const SetupOptions setup{.args = args, .tasks = program_tasks(watch_service, update_source)};
  loop.post([&] {
    if (const auto status = setup_app(*app, setup); !status.ok())
      fatal(status.error(), crash_reporting);
    launches.set_up(*app);
  });
  end_process(loop.run());
}

int app_main(int argc, char** argv) {
  const KnownFolders folders = xdg_known_folders();
  release_name();
  // Throws, before the client exists, when the built-in report address does not parse.
  std::unique_ptr<CrashGuard> crash_reporting = start_crash_reporting(folders);
  try {
    start(argc, argv, folders, crash_reporting);
  } catch (const std::exception& error) {
    fatal(error.what(), crash_reporting);
  }
  return 101;
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  try {
    return vandrel::app_main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    vandrel::end_process(101);
  }
}
