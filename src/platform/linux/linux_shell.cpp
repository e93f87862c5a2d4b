#include "platform/linux/linux_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "app/identity.h"
#include "platform/linux/folder_dialog.h"
#include "platform/linux/url_opener.h"
#include "runtime/process_end.h"
#include "util/child_process.h"
#include "util/private_files.h"

namespace vandrel {

namespace {

// The web views' data holds the session cookie, and WebKit makes its own files with the process's
// umask: its folders are made private, and so is the cookie store before WebKit first opens it.
// SQLite takes an empty file for an empty database and gives its journal the database's mode.
void keep_web_data_private(const LinuxShellOptions& options) {
  (void)make_private_folder(options.web_cache_dir);
  if (!make_private_folder(options.web_data_dir)) return;
  const int fd = open_with_mode(options.web_data_dir / kCookieFileName, O_WRONLY);
  if (fd >= 0) ::close(fd);
}

}  // namespace

LinuxShell::LinuxShell(GtkLoop& loop, ShellContent content, LinuxShellOptions options)
    : loop_(loop),
      content_(std::move(content)),
      autostart_(options.config_home, options.program, {"--hidden"}),
      runtime_dir_(options.runtime_dir) {
  WebViewHostOptions host;
  host.page = [this](const std::string& path) -> std::optional<std::string> {
    if (!content_.page) return std::nullopt;
    return content_.page(path);
  };
  host.page_scripts = content_.page_scripts;
  host.on_call = [this](PageCall call) { take_call(std::move(call)); };
  host.on_window_event = [this](WebWindow& window, const WindowEvent& event) {
    return !window_event_handler_ || window_event_handler_(window, event);
  };
  host.open_external = [this](const std::string& url) { (void)open_url(url); };
  if (content_.default_window_icon) host.icon = *content_.default_window_icon;
  keep_web_data_private(options);
  host.data_dir = options.web_data_dir;
  host.cache_dir = options.web_cache_dir;
  host.web_extensions_dir = options.web_extensions_dir;
  host_ = std::make_unique<WebViewHost>(loop_, std::move(host));
}

LinuxShell::~LinuxShell() = default;

bool LinuxShell::post_to_main(std::function<void()> work) { return loop_.post(std::move(work)); }

WebWindow* LinuxShell::window(std::string_view label) { return host_->window(label); }

Status LinuxShell::build_window(const WindowOptions& options) {
  return host_->build_window(options);
}

void LinuxShell::set_window_event_handler(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
}

std::optional<Icon> LinuxShell::default_window_icon() { return content_.default_window_icon; }

Result<std::shared_ptr<MenuItem>> LinuxShell::create_menu_item(const MenuItemOptions& options) {
  return std::shared_ptr<MenuItem>(std::make_shared<TrayMenuItem>(options));
}

Result<std::shared_ptr<Menu>> LinuxShell::create_menu(
    const std::vector<std::shared_ptr<MenuItem>>& items) {
  std::vector<std::shared_ptr<TrayMenuItem>> ours;
  for (const auto& item : items) {
    auto tray_item = std::dynamic_pointer_cast<TrayMenuItem>(item);
    if (!tray_item) return make_error("a menu item of another shell");
    ours.push_back(std::move(tray_item));
  }
  return std::shared_ptr<Menu>(std::make_shared<TrayMenu>(std::move(ours)));
}

Status LinuxShell::build_tray(TrayOptions options) {
  if (trays_.find(options.id) != trays_.end())
    return make_error("a tray icon with the id `" + options.id + "` already exists");
  const std::string id = options.id;
  // The item's name on the bus is the application's; `tray` is the program's own label for it.
  options.id = kBundleIdentifier;
  auto tray = AppIndicatorTray::create(std::move(options), runtime_dir_);
  if (!tray.ok()) return make_error(tray.error());
  trays_.emplace(id, std::move(tray.value()));
  return {};
}

TrayIcon* LinuxShell::tray_by_id(std::string_view id) {
  const auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

void LinuxShell::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}

void LinuxShell::take_call(PageCall call) {
  BridgeRequest& request = call.request;
  const auto own_command =
      content_.admit_call
          ? content_.admit_call(request.command,
                                PageCallSource{.local = call.local_page,
                                               .url = call.page_url,
                                               .window_label = request.window_label})
          : Result<bool>(make_error("no page call is admitted"));
  if (!own_command.ok()) {
    request.responder->reject_with_text(own_command.error());
    return;
  }
  // The program's own commands go to its handler; the shell's core commands are not provided.
  if (*own_command && command_handler_ && command_handler_(request)) return;
  request.responder->reject_with_text(bridge_not_found(request.command));
}

void LinuxShell::exit_event_loop(int status) { loop_.quit(status); }

Status LinuxShell::open_url(const std::string& url) { return open_with_default_handler(url); }

void LinuxShell::pick_folder(FolderPicked done) {
  loop_.post([done = std::move(done)]() mutable {
    pick_folder_dialog([done = std::move(done)](std::optional<std::string> folder) mutable {
      // The answer leaves the main thread, so its receiver may wait without holding the loop.
      std::thread([done = std::move(done), folder = std::move(folder)] {
        done(folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt);
      }).detach();
    });
  });
}

Status LinuxShell::enable_autostart() { return autostart_.enable(); }

Status LinuxShell::disable_autostart() { return autostart_.disable(); }

Status LinuxShell::start_installer_and_exit(const std::filesystem::path& installer) {
  // Its own session, only the standard descriptors, and nobody waits for it.
  if (auto started = start_detached(installer, {}); !started)
    return make_error("cannot start the installer: " + started.error());
  end_process(0);
}

}  // namespace vandrel
