#pragma once

// The program's web-view windows on GTK and WebKitGTK, known by their labels.
//
// Local windows show the application's own pages, served from one URI scheme of ours
// ("vandrel://localhost/<path>", looked up by exact path). Only their pages get the injected
// scripts and the bridge; they never navigate away from the scheme (a web link opens in the
// browser instead). Every other window shows remote content: each step of its top-level
// navigations is put to its navigation filter as the main frame's load starts or is redirected,
// and the filter is told when the top-level page commits (frames inside the page never are); it
// has no bridge, and no frame of it loads our scheme. A remote window may be guarded
// (WindowOptions::guard): its first page loads only once WebKit has compiled the guard's request
// rules into a content filter, and its decision judges every navigation of every frame and every
// new-window request.
//
// Nothing a page sends is saved unless the user says where: a download that a remote window's
// page starts waits for the save dialog (one at a time; a download that starts while the dialog is
// up, or within 10 s after the user cancelled one, is cancelled unasked), and one that a local
// window starts is cancelled at once.
//
// Main thread only; the bridge's replies may be given on any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.h"
#include "platform/linux/save_dialog.h"
#include "platform/shell.h"

typedef struct _GCancellable GCancellable;
typedef struct _WebKitUserContentFilterStore WebKitUserContentFilterStore;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace vandrel {

class GtkLoop;
class GtkWebWindow;
class GuardProxy;

inline constexpr const char* kPageScheme = "vandrel";
// Where a local page is served from: the origin of our scheme, then the page's path.
inline constexpr const char* kPageOrigin = "vandrel://localhost";
// The cookie store in the web views' data folder: it holds the session cookie.
inline constexpr const char* kCookieFileName = "cookies.sqlite";
// The web process's side of the guard (web_extension/guard_extension.cpp), what its page says once
// it is in place, and what a guarded window loads to start its web process before its page may.
inline constexpr const char* kGuardModule = "vandrel-guard-extension.so";
inline constexpr const char* kGuardReadyMessage = "vandrel-guard-ready";
inline constexpr const char* kGuardStarterPage = "about:blank";
// The header that marks the program's own loads of a guarded window for its module, which takes
// it off before the request leaves; its value is a secret of the host's.
inline constexpr const char* kProgramLoadHeader = "Vandrel-Program-Load";

// One call of a page through the bridge, with what admission needs to know of the page.
struct PageCall {
  BridgeRequest request;
  // The page was served from our scheme in a local window.
  bool local_page = false;
  std::string page_url;
};

struct WebViewHostOptions {
  // The bytes of the local page at exactly `path` (such as "/settings.html"), or nothing.
  std::function<std::optional<std::string>(const std::string& path)> page;
  // Injected at document start into the local pages, in order.
  std::vector<std::string> page_scripts;
  // A call from a local window's page (the bridge's message form is platform/bridge_message.h's).
  // Its responder settles the page's promise on the main thread, if the page is still there.
  std::function<void(PageCall call)> on_call;
  // Close requests and file drops of every window.
  WindowEventHandler on_window_event;
  // A web address that a page tried to open in a new window or, from a local page, at all: it
  // goes to the browser.
  std::function<void(const std::string& url)> open_external;
  // Asks the user where a download goes, over the window whose page started it; `done` runs once
  // on the main thread. None: the system's save dialog (save_file_dialog).
  SaveDialog choose_save_path;
  // The time that the 10 s after a cancelled save dialog, and the minute in which a window's web
  // process may end three times, are counted in; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  // How long a guarded window's web process has, once its starter page is in, for its module to
  // say that it holds the rules; past it the window loads nothing, as without its module.
  std::chrono::milliseconds guard_ready_timeout{std::chrono::seconds(10)};
  // Carried by every window.
  std::optional<Icon> icon;
  // Where the web views keep their data and cache (cookies included); none: nothing is kept.
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  // Where private temporary folders are made; none: the system's temporary folder.
  std::optional<std::filesystem::path> temporary_dir;
  // The folder of the web process's side of the guard (the module vandrel-guard-extension); a
  // guarded window loads nothing without it.
  std::optional<std::filesystem::path> web_extensions_dir;
};

class WebViewHost {
 public:
  // `loop` carries the bridge's answers to the main thread; it outlives the host.
  WebViewHost(GtkLoop& loop, WebViewHostOptions options);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Builds a window; fails when the label is taken. A local page's url is its path relative to
  // our scheme's origin ("settings.html"). A window built visible starts loading its page at
  // once; one built hidden only once the loop has drawn the windows being shown, so that its
  // web process does not hold them up (or when it is shown or navigated before that).
  Status build_window(const WindowOptions& options);
  // The window with this label, or nullptr. Closed windows are gone.
  GtkWebWindow* window(std::string_view label);

 private:
  friend class GtkWebWindow;
  struct Scheme;
  struct Downloads;
  void forget(const std::string& label);
  GtkWebWindow* window_of(WebKitWebView* view);
  // Before the first page load or cookie read: the cookies' file, which needs the network
  // process.
  void open_network_session();
  // Where the windows' compiled content filters are kept: the cache folder, else (nothing kept, or
  // a compile there failed) a private folder of our own in the system's temporary one that goes
  // with the host. None when no such folder can be made.
  WebKitUserContentFilterStore* filter_store();
  WebKitUserContentFilterStore* temporary_filter_store();
  // A web process of the guarded windows' context starts: it loads the guard's module with the
  // guarded windows' rules and the program's load mark.
  void start_web_extensions(WebKitWebContext* context);
  // The value of kProgramLoadHeader: random, made once.
  const std::string& program_load_mark();
  // Before the first guarded window's first load (guarded_connections.cpp): every connection of
  // the guarded windows' context goes through the connection guard, started with that window's
  // judgement, one for all of them. An error when it cannot start.
  Status guard_connections(const WindowGuard& guard);

  GtkLoop& loop_;
  WebViewHostOptions options_;
  // The remote windows' context, and the local windows' one: a context's shared and service
  // workers are judged by the rules of the web view made last in it, so no unguarded view shares
  // the guarded ones' context. The local one keeps nothing.
  WebKitWebContext* context_ = nullptr;
  WebKitWebContext* local_context_ = nullptr;
  // The request rules of the guarded windows, which the web processes of their context are
  // started with; one guard for all of them.
  std::optional<RequestRules> guard_rules_;
  std::string program_load_mark_;
  // Until the network session is opened.
  std::optional<std::string> cookie_file_;
  std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows_;
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  WebKitUserContentFilterStore* temporary_filter_store_ = nullptr;
  std::optional<std::filesystem::path> temporary_filter_folder_;
  // Shared with the downloads that wait for the user, which may outlive the host.
  std::shared_ptr<Downloads> downloads_;
  // The guarded windows' context's proxy, once a guarded window is built.
  std::unique_ptr<GuardProxy> connection_guard_;
};

class GtkWebWindow final : public WebWindow {
 public:
  GtkWebWindow(WebViewHost& host, const WindowOptions& options);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status close() override;
  Status navigate(const std::string& url) override;
  Status reload() override;
  void cookies_for_url(const std::string& url,
                       std::function<void(Result<std::vector<Cookie>>)> done) override;

  bool local() const { return local_; }
  // The page shown is one of ours: a local window on our scheme.
  bool shows_local_page() const;
  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  friend class WebViewHost;
  static int on_delete(GtkWidget*, void*, void* self);
  static void on_destroy(GtkWidget*, void* self);
  static int on_decide_policy(WebKitWebView*, void* decision, int type, void* self);
  static void on_load_changed(WebKitWebView*, int event, void* self);
  static void on_resource_load_started(WebKitWebView*, void* resource, void* request, void* self);
  static void on_script_message(void* manager, void* result, void* self);
  static int on_drag_drop(GtkWidget*, void* context, int x, int y, unsigned time, void* self);
  static void on_drag_data(GtkWidget*, void* context, int x, int y, void* selection, unsigned info,
                           unsigned time, void* self);
  static GtkWidget* on_create(WebKitWebView*, void* action, void* self);
  static int on_user_message(WebKitWebView*, void* message, void* self);
  static void on_starter_load_changed(WebKitWebView*, int event, void* self);
  bool allow_local_navigation(const std::string& url);
  // Whether the guard lets a navigation step of any frame of this remote window go to `url`.
  bool guard_admits(const std::string& url, bool redirect);
  // A new window's web address goes to the browser; a guarded window's only once its host has
  // been looked up and resolves to none of the addresses its content may not connect to
  // (guarded_connections.cpp).
  void open_in_browser(const std::string& url);
  // Puts the guard in place (guarded_window.cpp): its module's word and its compiled filter.
  void start_guard();
  // Has WebKit compile the guard's rules into `store`; loads wait until they are in place.
  void build_guard(WebKitUserContentFilterStore* store);
  struct GuardBuild;
  // Lets go of a compile under way, if any.
  void cancel_guard_build();
  static void on_guard_built(void* store, void* result, void* build);
  // The window can load nothing (its guard cannot be put in place, or its web process keeps
  // ending): says why on standard error and to the window event handler.
  void cannot_load(const std::string& error);
  // Loads the blank page that starts the window's web process, whose module then says that it
  // holds the rules; held loads wait for that word, and past the bound the guard has failed.
  void start_guarded_web_process();
  void stop_waiting_for_guard();
  // The main resource that the top frame's navigation admitted as the program's own load made.
  void set_program_resource(WebKitWebResource* resource);
  // Puts the navigation's current step to the filter; a refused one is stopped.
  void filter_navigation();
  void load(const std::string& url);
  // The program's own load of a guarded window, marked for its module.
  void load_as_program(const std::string& url);
  // A page that nobody sees yet: it starts loading once the loop has drawn the windows being
  // shown, or when this window is shown or navigated first.
  void load_when_idle(const std::string& url);

  // The window's recovery (window_recovery.cpp): after its web process ended, the page it showed
  // loads again, a guarded window's once its new web process's guard is in place; after a load
  // that failed for a network reason, the program is asked to load the page again.
  static void on_web_process_terminated(WebKitWebView*, int reason, void* self);
  static int on_load_failed(WebKitWebView*, int event, const char* uri, void* error, void* self);
  static void on_network_changed(void* monitor, int available, void* self);
  void watch_for_recovery();
  void stop_recovery();
  // The web process ended while the window showed `shown` (empty: nothing).
  void restore_page(const std::string& shown);
  // The user opens a window whose web process ended too often: it is given one more start.
  void restore_after_ends();
  // A page committed: once it is one that the service answered, no load is owed.
  void on_page_committed();
  // Asks the program to load the page again, now.
  void ask_for_load_again();
  void schedule_load_again();

  WebViewHost& host_;
  const std::string label_;
  const bool local_;
  NavigationFilter navigation_filter_;
  std::optional<WindowGuard> guard_;
  // Set while the guard's filter is being compiled; the window is gone when its `window` is null.
  GuardBuild* guard_build_ = nullptr;
  // Loads go ahead only once it is: the filter compiled, and the web process's page guarded too.
  bool guard_in_place_ = false;
  bool filter_in_place_ = false;
  // Why the window can load nothing (its guard could not be put in place, or its web process
  // kept ending): it loads nothing, and says so.
  std::optional<std::string> load_error_;
  // While the module of a newly started web process has yet to say that it holds the rules.
  unsigned guard_ready_wait_ = 0;
  // What the program last loaded, until the decision admits a navigation as that load; while the
  // guard is not in place, the load that waits for it.
  std::optional<std::string> program_load_;
  // The address that the decision admitted as the program's own load, until its main resource
  // starts; then that resource, whose redirects follow the program's load (held).
  std::optional<std::string> admitted_program_load_;
  WebKitWebResource* program_resource_ = nullptr;
  // The top-level navigation under way, as the filter last saw it.
  Navigation navigation_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool awaiting_drop_ = false;
  unsigned idle_load_ = 0;
  std::string idle_url_;
  // When the web process ended lately, the last three times at most.
  std::vector<std::chrono::steady_clock::time_point> process_ends_;
  // Once they stopped the reloads: the page shown then, which opening the window tries again.
  std::optional<std::string> page_after_ends_;
  // Set from a load that failed for a network reason until a page that the service answered is
  // in; then the back-off's next step, and the network monitor's handler.
  bool load_owed_ = false;
  unsigned load_again_step_ = 0;
  unsigned load_again_timer_ = 0;
  unsigned long network_handler_ = 0;
  // Shared with the replies of the calls of the page shown, which may outlive it: renewed when a
  // page commits, so a page in its place gets none of them, while a load that never commits
  // leaves the page shown its answers.
  std::shared_ptr<bool> alive_;
  // Cancelled as the window goes: the lookups of the new windows it asked for.
  std::shared_ptr<GCancellable> browser_lookups_;
};

}  // namespace vandrel
