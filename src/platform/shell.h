#pragma once

// The desktop shell: the main thread's event loop, the windows known by their labels, the tray
// icon known by its id, the command bridge, and the shell's services (default browser, folder
// dialog, sign-in autostart, the updater's install step).
//
// Everything is called on the main thread only, except where a member says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.h"
#include "platform/window_guard.h"
#include "util/result.h"

namespace vandrel {

struct Cookie {
  std::string name;
  std::string value;
};

// A window whose web process ends (a crash, the memory killer) loads its page again by itself,
// within seconds; after the third end within a minute it loads nothing more, and says so
// (WindowEvent::Kind::kCannotLoad).
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Asks the window to close, as its close button would: the request goes through the window
  // event handler and is carried out after the caller has returned.
  virtual Status close() = 0;
  virtual Status navigate(const std::string& url) = 0;
  // Loads the page shown afresh, so that its script starts over; the answers still owed to the
  // page it replaces are dropped. A page that has not started loading yet is left to its load.
  virtual Status reload() = 0;
  // Reads the cookies the window's web view would send to `url`; `done` runs on the main thread.
  virtual void cookies_for_url(const std::string& url,
                               std::function<void(Result<std::vector<Cookie>>)> done) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_tooltip(const std::string& text) = 0;
};

// An image as rows of straight (not premultiplied) RGBA pixels, top row first.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// One step of a navigation of a window's top-level page (never of a frame inside it).
struct Navigation {
  // Where the window is sent: the address asked for, then each redirect's target in turn.
  std::string url;
  // The window now shows the page at `url`: its answer has come and the cookies that it and the
  // redirects before it set are in the store.
  bool committed = false;
};

// Asked as each step of a top-level navigation starts; true lets it go on, false stops it and the
// window keeps the page it shows. The request of a refused step may already have been sent. Told
// once more, with `committed` set, when a top-level page has committed (its answer then changes
// nothing).
using NavigationFilter = std::function<bool(const Navigation& navigation)>;

// How to build a web-view window.
struct WindowOptions {
  std::string label;
  // An absolute address, or a page of the application's own (such as "settings.html").
  std::string url;
  bool local_page = false;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  // A visible window is shown and takes the focus as soon as it is built, its page loading. A
  // hidden one loads its page once the loop has nothing more urgent to do, or when it is shown or
  // sent elsewhere before that.
  bool visible = true;
  // None: every navigation proceeds.
  NavigationFilter navigation_filter;
  // What a remote window's content may not reach (platform/window_guard.h): its request rules
  // hold for every request of its pages, frames and workers, whatever other windows exist, and its
  // decision is asked for every navigation of every frame, at every redirect, and for every
  // new-window request, which goes to the browser only when admitted. A refused navigation leaves
  // the window's page as it was. In place before the window's first page loads; a window whose
  // rules cannot be put in place loads nothing, and says so (WindowEvent::Kind::kCannotLoad). Its
  // web process's guard says that it holds its rules, within a bounded time, in every web process
  // that the window starts, its page loading again only then.
  std::optional<WindowGuard> guard;
};

// One plain, enabled-or-not text item of the tray menu.
struct MenuItemOptions {
  std::string id;
  std::string text;
  bool enabled = true;
};

// What the shell made of a menu item or a menu; the program only hands them back to the shell.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
};

struct TrayOptions {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  // The menu opens on a left click too, not only on a right one.
  bool menu_on_left_click = true;
  // Runs on the main thread with the id of the chosen menu item.
  std::function<void(const std::string& item_id)> on_menu_event;
};

struct WindowEvent {
  enum class Kind {
    kCloseRequested,  // the user or WebWindow::close asks the window to close
    kFileDrop,        // files were dropped on the window: `paths`
    kCannotLoad,      // the window cannot load any page: `error` says why
    // The window's page is gone and it is time to load one again: its load failed for a network
    // reason (this comes when the window is shown, when the network comes back, and at each step
    // of a back-off, until a page loads), or its web process ended on a page that the window does
    // not load again by itself (the guard's sign-in page). WebWindow::reload loads the address
    // that failed.
    kLoadAgain,
    kOther,  // anything else (focus, moves, drag enter and over); nothing to do
  };
  Kind kind = Kind::kOther;
  std::vector<std::filesystem::path> paths;
  std::string error;
};

// Gets every event of every window of the program. Returns false to refuse a close request (the
// window then stays); the return value means nothing for other events.
using WindowEventHandler = std::function<bool(WebWindow& window, const WindowEvent& event)>;

// The outcome of the folder dialog: the chosen folder, or none when the user cancelled.
using FolderPicked = std::function<void(std::optional<std::filesystem::path> folder)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `work` on the main thread after everything posted before it. False when the event loop
  // has ended and `work` will never run. Any thread.
  virtual bool post_to_main(std::function<void()> work) = 0;

  // --- Windows ---
  // The window with this label, or nullptr.
  virtual WebWindow* window(std::string_view label) = 0;
  // Builds a window; fails when the label is taken or the window cannot be made.
  virtual Status build_window(const WindowOptions& options) = 0;
  // The one handler of window events; set before the event loop runs.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // --- Tray ---
  // The application's default window icon, which the application context always carries.
  virtual std::optional<Icon> default_window_icon() = 0;
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemOptions& options) = 0;
  // A menu of `items` in their order, with no separator.
  virtual Result<std::shared_ptr<Menu>> create_menu(
      const std::vector<std::shared_ptr<MenuItem>>& items) = 0;
  // Builds and shows the tray icon.
  virtual Status build_tray(TrayOptions options) = 0;
  // The tray icon with this id, or nullptr.
  virtual TrayIcon* tray_by_id(std::string_view id) = 0;

  // --- Command bridge ---
  // The handler of the pages' commands; set before the event loop runs. Requests it does not
  // take are rejected with bridge_not_found.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // --- Ending ---
  // Ends the event loop; the process then ends with `status`. It never waits for tasks or the
  // upload queue. When the loop cannot be asked, the shell cleans up at once and the process
  // ends on this thread.
  virtual void exit_event_loop(int status) = 0;

  // --- Services ---
  // Opens `url` in the user's default browser. Only an http or https address is opened; any
  // other fails. Any thread.
  virtual Status open_url(const std::string& url) = 0;
  // Shows the system's folder dialog with the service's defaults (no title, start folder or
  // filter, no owner window) without holding up the event loop, and calls `done` once, on a
  // thread that is neither the main thread nor a task's, when the user closes it. When the
  // request cannot reach the main thread, `done` is dropped uncalled. Any thread.
  virtual void pick_folder(FolderPicked done) = 0;
  // Writes the per-user sign-in start entry, whose command carries "--hidden".
  virtual Status enable_autostart() = 0;
  // Removes that entry.
  virtual Status disable_autostart() = 0;
  // The updater's last step: cleans up as before an exit, starts the verified installer at
  // `installer` detached (it inherits no descriptor of ours) and ends the process with exit
  // status 0. The real shell returns only with an error. Any thread.
  virtual Status start_installer_and_exit(const std::filesystem::path& installer) = 0;
};

}  // namespace vandrel
