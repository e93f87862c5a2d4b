#include "platform/linux/web_view_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "platform/bridge_message.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/guard_proxy.h"
#include "platform/linux/uri_list.h"
#include "platform/linux/url_opener.h"

namespace vandrel {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "vandrel://localhost/…": anything else, other hosts of our scheme included, is not ours.
bool is_local_page_url(std::string_view url) {
  return starts_with(url, std::string(kPageOrigin) + "/");
}

bool is_our_scheme(std::string_view url) {
  return starts_with(url, std::string(kPageScheme) + ":");
}

std::string content_type_for(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  const int width = static_cast<int>(icon.width);
  const int height = static_cast<int>(icon.height);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// ---- The host ----

struct WebViewHost::Scheme {
  static void serve(WebKitURISchemeRequest* request, void* self) {
    auto* host = static_cast<WebViewHost*>(self);
    GtkWebWindow* window = host->window_of(webkit_uri_scheme_request_get_web_view(request));
    // Only a local window loads our pages; a remote page gets nothing, not even "not found".
    if (window == nullptr || !window->local()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> page;
    if (is_local_page_url(uri) && path != nullptr && host->options_.page)
      page = host->options_.page(path);
    if (!page) {
      GInputStream* empty = g_memory_input_stream_new();
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(empty);
      return;
    }
    const auto size = static_cast<gint64>(page->size());
    auto* bytes = new std::string(std::move(*page));
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), size, nullptr);
    // The stream's data lives until the stream goes.
    g_object_set_data_full(G_OBJECT(stream), "vandrel-page", bytes,
                           [](void* data) { delete static_cast<std::string*>(data); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, content_type_for(path).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
};

// Downloads: where each goes is the user's choice, asked of one at a time. A cancel is heeded:
// for a while after it, downloads are cancelled without asking, so that a page cannot bring the
// dialog back as soon as it is dismissed.
struct WebViewHost::Downloads {
  static constexpr std::chrono::seconds kQuietAfterCancel{10};

  SaveDialog choose;
  std::function<std::chrono::steady_clock::time_point()> now;
  bool asking = false;
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;

  bool quiet() const { return cancelled_at && now() - *cancelled_at < kQuietAfterCancel; }

  static void started(WebKitWebContext*, WebKitDownload* download, void* self) {
    auto* host = static_cast<WebViewHost*>(self);
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWebWindow* window = view != nullptr ? host->window_of(view) : nullptr;
    // Our own pages never download, and neither does anything that is no window's.
    if (window == nullptr || window->local()) {
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect_data(
        download, "decide-destination", G_CALLBACK(&Downloads::decide),
        new std::shared_ptr<Downloads>(host->downloads_),
        [](void* data, GClosure*) { delete static_cast<std::shared_ptr<Downloads>*>(data); },
        GConnectFlags{});
  }

  // Comes once the answer's head is in and before any of its body is written. Handled here, it
  // holds the download until a destination is set or the download is cancelled.
  static gboolean decide(WebKitDownload* download, const char* suggested, void* data) {
    std::shared_ptr<Downloads> downloads = *static_cast<std::shared_ptr<Downloads>*>(data);
    if (downloads->asking || downloads->quiet()) {
      webkit_download_cancel(download);
      return TRUE;
    }
    downloads->asking = true;
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    const SaveRequest request{
        .file_name = download_file_name(suggested != nullptr ? suggested : ""),
        .folder = downloads_folder()};
    g_object_ref(download);
    downloads->choose(request, parent,
                      [downloads, download](std::optional<std::filesystem::path> chosen) {
                        downloads->asking = false;
                        if (chosen) {
                          // The dialog has asked before replacing a file.
                          webkit_download_set_allow_overwrite(download, TRUE);
                          webkit_download_set_destination(download, chosen->c_str());
                        } else {
                          downloads->cancelled_at = downloads->now();
                          webkit_download_cancel(download);
                        }
                        g_object_unref(download);
                      });
    return TRUE;
  }
};

WebViewHost::WebViewHost(GtkLoop& loop, WebViewHostOptions options)
    : loop_(loop), options_(std::move(options)), downloads_(std::make_shared<Downloads>()) {
  downloads_->choose =
      options_.choose_save_path ? options_.choose_save_path : SaveDialog(&save_file_dialog);
  downloads_->now = options_.steady_now ? options_.steady_now : &std::chrono::steady_clock::now;
  WebKitWebsiteDataManager* data = nullptr;
  if (options_.data_dir) {
    const std::string data_dir = options_.data_dir->string();
    const std::string cache_dir =
        (options_.cache_dir ? *options_.cache_dir : *options_.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                           "base-cache-directory", cache_dir.c_str(), nullptr);
    cookie_file_ = (*options_.data_dir / kCookieFileName).string();
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitWebsiteDataManager* local_data = webkit_website_data_manager_new_ephemeral();
  local_context_ = webkit_web_context_new_with_website_data_manager(local_data);
  g_object_unref(local_data);
  webkit_web_context_register_uri_scheme(local_context_, kPageScheme, &Scheme::serve, this,
                                         nullptr);
  g_signal_connect(context_, "download-started", G_CALLBACK(&Downloads::started), this);
  g_signal_connect(local_context_, "download-started", G_CALLBACK(&Downloads::started), this);
  if (options_.web_extensions_dir) {
    g_signal_connect(context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, void* self) {
                       auto* host = static_cast<WebViewHost*>(self);
                       host->start_web_extensions(context);
                     }),
                     this);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(local_context_);
  // Pages of other schemes may not show ours, even in a frame.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  if (options_.icon) {
    GdkPixbuf* icon = pixbuf_of(*options_.icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

WebViewHost::~WebViewHost() {
  auto windows = std::move(windows_);
  windows.clear();
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
  g_signal_handlers_disconnect_by_data(local_context_, this);
  g_object_unref(local_context_);
  if (filter_store_ != nullptr) g_object_unref(filter_store_);
  if (temporary_filter_store_ != nullptr) g_object_unref(temporary_filter_store_);
  if (temporary_filter_folder_) {
    std::error_code ignored;
    std::filesystem::remove_all(*temporary_filter_folder_, ignored);
  }
}

Status WebViewHost::build_window(const WindowOptions& options) {
  if (windows_.find(options.label) != windows_.end())
    return make_error("a window with the label `" + options.label + "` already exists");
  auto window = std::make_unique<GtkWebWindow>(*this, options);
  GtkWebWindow* built = window.get();
  windows_.emplace(options.label, std::move(window));
  const std::string url =
      options.local_page ? std::string(kPageOrigin) + "/" + options.url : options.url;
  if (options.visible) {
    built->load(url);
    gtk_window_present(GTK_WINDOW(built->window_));
  } else {
    built->load_when_idle(url);
  }
  return {};
}

GtkWebWindow* WebViewHost::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWebWindow* WebViewHost::window_of(WebKitWebView* view) {
  for (auto& [label, window] : windows_)
    if (window->view_ == view) return window.get();
  return nullptr;
}

void WebViewHost::open_network_session() {
  if (!cookie_file_) return;
  // Giving the cookie file starts the network process, so that waits for the first page or
  // cookie that needs it.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(
          webkit_web_context_get_website_data_manager(context_)),
      cookie_file_->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  cookie_file_.reset();
}

void WebViewHost::forget(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The widgets are already being destroyed; the window object only lets go of them.
  it->second->window_ = nullptr;
  windows_.erase(it);
}

// ---- One window ----

GtkWebWindow::GtkWebWindow(WebViewHost& host, const WindowOptions& options)
    : host_(host),
      label_(options.label),
      local_(options.local_page),
      navigation_filter_(options.navigation_filter),
      alive_(std::make_shared<bool>(true)) {
  if (!local_) guard_ = options.guard;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (local_) {
    // Only our pages, in the top frame, get the scripts and the bridge.
    const char* allow[] = {"vandrel://localhost/*", nullptr};
    for (const auto& source : host_.options_.page_scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    const std::string handler(kBridgeHandlerName);
    const std::string signal = "script-message-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkWebWindow::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                       local_ ? host_.local_context_ : host_.context_,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  // Drawn without the GPU: the pages are light, and a display without working GL (a virtual
  // one, a remote session) otherwise shows an empty window.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options.min_width || options.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(view_), options.min_width.value_or(-1),
                                options.min_height.value_or(-1));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  // A window that cannot be resized takes its child's size: that is the inner size.
  if (!options.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(view_), options.width, options.height);
  if (host_.options_.icon) {
    GdkPixbuf* icon = pixbuf_of(*host_.options_.icon);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
  if (!local_ && (navigation_filter_ || guard_)) {
    g_signal_connect(view_, "resource-load-started",
                     G_CALLBACK(&GtkWebWindow::on_resource_load_started), this);
  }
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkWebWindow::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkWebWindow::on_drag_data), this);
  watch_for_recovery();
  if (guard_) start_guard();
}

GtkWebWindow::~GtkWebWindow() {
  alive_.reset();
  set_program_resource(nullptr);
  cancel_guard_build();
  stop_waiting_for_guard();
  stop_recovery();
  if (idle_load_ != 0) g_source_remove(idle_load_);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    gtk_widget_destroy(window_);
  }
}

void GtkWebWindow::load(const std::string& url) {
  if (idle_load_ != 0) g_source_remove(idle_load_);
  idle_load_ = 0;
  program_load_ = url;
  // Held until the guard is in place, which loads it then; nothing loads without it.
  if (guard_ && !guard_in_place_) return;
  host_.open_network_session();
  if (guard_)
    load_as_program(url);
  else
    webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebWindow::load_when_idle(const std::string& url) {
  idle_url_ = url;
  // Below the priority of drawing: the windows being shown are on the screen first.
  idle_load_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](void* self) -> int {
        auto* window = static_cast<GtkWebWindow*>(self);
        window->idle_load_ = 0;
        window->load(window->idle_url_);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

Status GtkWebWindow::show() {
  if (idle_load_ != 0) load(idle_url_);
  if (load_owed_) ask_for_load_again();
  restore_after_ends();
  gtk_widget_show(window_);
  return {};
}

Status GtkWebWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Status GtkWebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status GtkWebWindow::set_focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkWebWindow::close() {
  gtk_window_close(GTK_WINDOW(window_));
  return {};
}

Status GtkWebWindow::navigate(const std::string& url) {
  if (load_error_) return make_error(*load_error_);
  load(url);
  return {};
}

Status GtkWebWindow::reload() {
  if (load_error_) return make_error(*load_error_);
  if (idle_load_ != 0 || (guard_ && !guard_in_place_)) return {};
  // Loaded again from its address, as the program's own load.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri != nullptr) load(uri);
  return {};
}

void GtkWebWindow::cookies_for_url(const std::string& url,
                                   std::function<void(Result<std::vector<Cookie>>)> done) {
  host_.open_network_session();
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(host_.context_));
  auto* pending = new std::function<void(Result<std::vector<Cookie>>)>(std::move(done));
  webkit_cookie_manager_get_cookies(
      cookies, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, void* data) {
        std::unique_ptr<std::function<void(Result<std::vector<Cookie>>)>> answer(
            static_cast<std::function<void(Result<std::vector<Cookie>>)>*>(data));
        GError* error = nullptr;
        GList* list =
            webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error != nullptr) {
          std::string text = error->message;
          g_error_free(error);
          (*answer)(make_error(std::move(text)));
          return;
        }
        std::vector<Cookie> found;
        for (GList* item = list; item != nullptr; item = item->next) {
          auto* cookie = static_cast<SoupCookie*>(item->data);
          found.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*answer)(std::move(found));
      },
      pending);
}

bool GtkWebWindow::shows_local_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return local_ && uri != nullptr && is_local_page_url(uri);
}

int GtkWebWindow::on_delete(GtkWidget*, void*, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  const auto& handler = window->host_.options_.on_window_event;
  const bool may_close =
      !handler || handler(*window, WindowEvent{.kind = WindowEvent::Kind::kCloseRequested});
  return may_close ? FALSE : TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->host_.forget(window->label_);  // deletes `window`
}

bool GtkWebWindow::allow_local_navigation(const std::string& url) {
  if (is_local_page_url(url)) return true;
  if (is_web_address(url) && host_.options_.open_external) host_.options_.open_external(url);
  return false;
}

int GtkWebWindow::on_decide_policy(WebKitWebView*, void* decision_pointer, int type, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  auto* decision = static_cast<WebKitPolicyDecision*>(decision_pointer);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens a second web view: a new window's web address goes to the browser, when the
    // guard of a guarded window admits it.
    const bool admitted =
        !window->guard_ || window->guard_->decide({.kind = GuardedRequest::Kind::kNewWindow,
                                                   .url = url}) != GuardVerdict::kRefuse;
    if (admitted && is_web_address(url)) window->open_in_browser(url);
  } else if (window->local_) {
    allow = window->allow_local_navigation(url);
  } else {
    // This comes for every frame alike, so the filter is asked elsewhere, of the top-level page
    // only; no frame, top-level or not, reaches our pages. The guard judges here, before the
    // navigation's request (or its redirect's) is sent.
    allow = !is_our_scheme(url) &&
            window->guard_admits(url, webkit_navigation_action_is_redirect(action));
    // The blank page that started a guarded window's web process stays behind its first page.
    if (window->guard_ && url == kGuardStarterPage &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
      allow = false;
  }
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Once a load of the top-level page has started, WebKit makes the main frame's first resource
// its main resource: the navigation's own request, before any answer to it. A frame's load or
// another request of the page is never the main resource.
void GtkWebWindow::on_resource_load_started(WebKitWebView* view, void* resource, void* request,
                                            void* self) {
  if (webkit_web_view_get_main_resource(view) != resource) return;
  auto* window = static_cast<GtkWebWindow*>(self);
  auto* main_request = static_cast<WebKitURIRequest*>(request);
  const std::string url = webkit_uri_request_get_uri(main_request);
  if (window->guard_) {
    // A new top-level load: its redirects follow the program's load only when it is that load.
    const bool programs = window->admitted_program_load_ == url;
    window->admitted_program_load_.reset();
    window->set_program_resource(programs ? static_cast<WebKitWebResource*>(resource) : nullptr);
  }
  if (!window->navigation_filter_) return;
  window->navigation_ = {.url = url};
  window->filter_navigation();
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, int event, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  // The page it replaces may have called until now, even from its pagehide handler; the page now
  // shown gets answers to its own calls only, whose ids start again from 1.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->alive_ = std::make_shared<bool>(true);
    window->on_page_committed();
  }
  if (window->local_ || !window->navigation_filter_) return;
  if (event == WEBKIT_LOAD_REDIRECTED) {
    // The main resource follows the redirect.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    if (resource == nullptr) return;
    window->navigation_.url = webkit_web_resource_get_uri(resource);
    window->filter_navigation();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    window->navigation_ = {};
    (void)window->navigation_filter_(
        Navigation{.url = uri != nullptr ? uri : "", .committed = true});
  }
}

void GtkWebWindow::filter_navigation() {
  // A stopped load leaves the page shown as it was, with no error page.
  if (!navigation_filter_(navigation_)) webkit_web_view_stop_loading(view_);
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, void*, void*) { return nullptr; }

void GtkWebWindow::on_script_message(void*, void* result, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text);
  g_free(text);
  if (!message.ok()) return;  // not a call: there is no id to answer
  // The answer goes to the page on the main thread, and only while the window is there.
  GtkLoop& loop = window->host_.loop_;
  std::weak_ptr<bool> alive = window->alive_;
  WebKitWebView* view = window->view_;
  const uint64_t id = message->id;
  auto responder =
      std::make_unique<Responder>([&loop, alive, view, id](bool resolved, std::string json) {
        loop.post([alive, view, id, resolved, json = std::move(json)] {
          if (alive.expired()) return;
          const std::string script = bridge_answer_script(id, resolved, json);
          webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        });
      });
  if (message->refusal) {
    responder->reject_with_text(*message->refusal);
    return;
  }
  PageCall call{.request = {.command = std::move(message->command),
                            .args = message->args.dump(),
                            .window_label = window->label_,
                            .responder = std::move(responder)},
                .local_page = window->shows_local_page(),
                .page_url = webkit_web_view_get_uri(window->view_) != nullptr
                                ? webkit_web_view_get_uri(window->view_)
                                : ""};
  if (window->host_.options_.on_call) window->host_.options_.on_call(std::move(call));
}

int GtkWebWindow::on_drag_drop(GtkWidget* widget, void* context_pointer, int, int, unsigned time,
                               void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  auto* context = static_cast<GdkDragContext*>(context_pointer);
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  bool has_uris = false;
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next)
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) has_uris = true;
  if (!has_uris) return FALSE;  // text and the like: the page handles it
  // Files never reach the web view, which would navigate to them.
  window->awaiting_drop_ = true;
  gtk_drag_get_data(widget, context, uri_list, time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void GtkWebWindow::on_drag_data(GtkWidget* widget, void* context, int, int, void* selection,
                                unsigned, unsigned time, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (!window->awaiting_drop_) return;
  window->awaiting_drop_ = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* data = static_cast<GtkSelectionData*>(selection);
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::vector<std::string> paths;
  if (bytes != nullptr && length > 0)
    paths = paths_from_uri_list(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
  gtk_drag_finish(static_cast<GdkDragContext*>(context), TRUE, FALSE, time);
  const auto& handler = window->host_.options_.on_window_event;
  if (!handler || paths.empty()) return;
  WindowEvent event{.kind = WindowEvent::Kind::kFileDrop};
  for (auto& path : paths) event.paths.emplace_back(std::move(path));
  handler(*window, event);
}

}  // namespace vandrel
