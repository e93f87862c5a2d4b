/*
 * Drives a real WebKitGTK view for the page tests. One shared web context serves the embedded
 * pages through a private URI scheme and routes all traffic to a loopback proxy. Each PageView
 * opens a window holding a view on that context and loads its page. Every wait spins the GLib main
 * loop by hand through run_until, capped at 30 s. Scripts enter the page either as the shell's
 * page scripts, whose bridge messages reach on_message, or as stub_bridge.js read from the test
 * folder. eval and save_snapshot start an asynchronous WebKit call and poll the loop until its
 * callback fills a local outcome; commands and answer go through eval, and failures are reported
 * through gtest rather than thrown.
 */
#include "pages/page_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>

#include "context/page_assets.h"
#include "context/page_scripts.h"
#include "platform/bridge_message.h"

namespace vandrel::test {
namespace {

// Scheme of every page URI; serve_page looks only at the path, so the "app" host added in the
// constructor is never read.
constexpr const char* kScheme = "vandrel-test";
// 30 seconds in microseconds, the unit g_get_monotonic_time returns.
constexpr gint64 kPatience = 30 * G_USEC_PER_SEC;

// Reads the whole file as bytes; a file that can't be opened gives an empty string, which the stub
// branch of the constructor checks for.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  // Function-local static: the asset table is built on the first request and kept for the rest of
  // the process.
  static const PageAssets assets = PageAssets::embedded();
  auto page = assets.lookup(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The memory stream holds its own reference to the bytes, so both local references can be
  // dropped once the request has been finished with the stream.
  GBytes* bytes = g_bytes_new(page->data(), page->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One web context for the process, with our scheme and no way out to the network.
WebKitWebContext* shared_context() {
  // Built once, on the first call, by this lambda; gtk_init runs inside it, so GTK is initialised
  // before the constructor creates its window.
  static WebKitWebContext* context = [] {
    // Quiet: no accessibility bus, no shader cache in the throwaway home.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
    gtk_init(nullptr, nullptr);
    // Ephemeral data manager: nothing a page stores outlives the process.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // Custom proxy mode sends every request to this loopback address instead of the network.
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitWebContext* made = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(made, kScheme, serve_page, nullptr, nullptr);
    return made;
  }();
  return context;
}

// Runs the main loop until `done` or 30 s (a loaded machine starts web processes slowly); false
// on time-out.
bool run_until(const std::function<bool()>& done) {
  // The monotonic clock keeps the deadline from moving when the wall clock changes.
  gint64 deadline = g_get_monotonic_time() + kPatience;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    // Non-blocking iteration dispatches whatever is ready and returns at once; the 1 ms sleep
    // keeps the loop from spinning hot while nothing is pending.
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

}  // namespace

// Private state behind the header; the signal handlers get a pointer to it as user data, and
// `loaded` is set by load-changed and cleared by reload.
struct PageView::Impl {
  PageViewOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
};

PageView::PageView(PageViewOptions options) : impl_(new Impl{std::move(options)}) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Real-scripts mode injects every page script into the top frame at document start, then
  // registers the bridge handler name and forwards each posted message to on_message.
  if (impl_->options.real_scripts) {
    for (std::string_view script : page_scripts()) {
      WebKitUserScript* user_script =
          webkit_user_script_new(std::string(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
    g_signal_connect(
        content, signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          JSCValue* value = webkit_javascript_result_get_js_value(result);
          G_GNUC_END_IGNORE_DEPRECATIONS
          char* text = jsc_value_to_string(value);
          if (impl->options.on_message) impl->options.on_message(text);
          g_free(text);
        }),
        impl_);
    webkit_user_content_manager_register_script_message_handler(
        content, std::string(kBridgeHandlerName).c_str());
  } else {
    // Stub mode reads the script from the test source folder; an empty read fails the test, but
    // the view is still built.
    std::string stub = read_text(std::string(VANDREL_PAGE_TESTS_DIR) + "/stub_bridge.js");
    EXPECT_FALSE(stub.empty());
    WebKitUserScript* user_script =
        webkit_user_script_new(stub.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  // Every view joins the one shared context, so all of them share the scheme handler and the proxy
  // settings.
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(),
                                             "user-content-manager", content, nullptr));
  // The view now holds its own reference to the content manager, so the local one is released.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_dns_prefetching(settings, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Software compositing on a virtual display costs far more than the pages need.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The window is shown at the option size because wait_until_loaded compares the page's
  // innerWidth with options.width.
  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(impl_->window), impl_->options.width,
                              impl_->options.height);
  gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->view));
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
  gtk_widget_grab_focus(GTK_WIDGET(impl_->view));

  // Connected before load_uri so the finish event of the first load can't be missed.
  g_signal_connect(impl_->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->loaded = true;
                   }),
                   impl_);
  std::string uri = std::string(kScheme) + "://app" + impl_->options.path;
  webkit_web_view_load_uri(impl_->view, uri.c_str());
  wait_until_loaded();
}

void PageView::reload() {
  // Cleared first so the wait sees this reload finish, not the earlier load.
  impl_->loaded = false;
  webkit_web_view_reload(impl_->view);
  wait_until_loaded();
}

void PageView::wait_until_loaded() {
  // The page counts as ready only after both WebKit's load-finished event and readyState
  // "complete" at the full window width, so tests never start on a half-laid-out page.
  EXPECT_TRUE(run_until([this] { return impl_->loaded; }))
      << "the page did not load: " << impl_->options.path;
  // The layout has the window's size once the window is mapped.
  EXPECT_TRUE(wait_for("document.readyState === 'complete' && window.innerWidth === " +
                       std::to_string(impl_->options.width)));
}

PageView::~PageView() {
  // Destroying the window takes the view with it; draining the loop lets that pending work run
  // before Impl, which the handlers use as user data, is freed.
  gtk_widget_destroy(impl_->window);
  run_until([] { return !g_main_context_pending(nullptr); });
  delete impl_;
}

nlohmann::json PageView::eval(const std::string& script) {
  // The callback fills this through `data`; json starts as "null", so a result that sets nothing
  // parses as null.
  struct Outcome {
    bool done = false;
    std::string json = "null";
    std::string error;
  } outcome;
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          out->error = error ? error->message : "no result";
          if (error) g_error_free(error);
        } else {
          // undefined has no JSON form, so it keeps the "null" default; any other value is
          // serialised by jsc_value_to_json.
          if (!jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            if (json) out->json = json;
            g_free(json);
          }
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  // A time-out and a thrown script both add a gtest failure and return null, so the test goes on
  // instead of stopping here.
  if (!run_until([&] { return outcome.done; })) {
    ADD_FAILURE() << "script did not finish: " << script;
    return nullptr;
  }
  if (!outcome.error.empty()) {
    ADD_FAILURE() << outcome.error << "\nin: " << script;
    return nullptr;
  }
  return nlohmann::json::parse(outcome.json);
}

// Polls about every 5 ms by evaluating the condition wrapped in Boolean(); only an exact true ends
// the wait, so a throwing condition, which eval turns into null, keeps polling until the deadline.
bool PageView::wait_for(const std::string& condition) {
  gint64 deadline = g_get_monotonic_time() + kPatience;
  while (g_get_monotonic_time() < deadline) {
    if (eval("Boolean(" + condition + ")") == true) return true;
    g_usleep(5000);
  }
  ADD_FAILURE() << "never true: " << condition;
  return false;
}

void PageView::press_key(unsigned keyval, unsigned modifiers) {
  // The key events go to the view's own GdkWindow, from the keyboard of the display's default
  // seat.
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(impl_->view));
  GdkDisplay* display = gdk_window_get_display(target);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  // Looks up a hardware keycode and group for the keyval; when the keymap has no entry, both are
  // sent as 0.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys);
  // Without a window manager the display decides which window has the focus; tell ours that it
  // has it, as a window manager would, so that the page sees a focused, active window.
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  // The event takes its own reference to the window, which gdk_event_free releases.
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(impl_->window)));
  focus->focus_change.send_event = TRUE;
  focus->focus_change.in = TRUE;
  gdk_event_set_device(focus, keyboard);
  gtk_main_do_event(focus);
  gdk_event_free(focus);
  // A press, then a release, each carrying the given modifier mask as its state.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = n_keys > 0 ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
  // Drains the main loop so the page has handled both keys before the call returns.
  run_until([] { return !g_main_context_pending(nullptr); });
}

bool PageView::save_snapshot(const std::string& png_path) {
  struct Outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } outcome;
  // Full-document region, so a page taller than the window is captured whole.
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        out->done = true;
      },
      &outcome);
  // A time-out or a failed snapshot, which leaves the surface null, returns false without writing
  // any file.
  if (!run_until([&] { return outcome.done; }) || !outcome.surface) return false;
  bool written =
      cairo_surface_write_to_png(outcome.surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(outcome.surface);
  return written;
}

std::vector<std::string> PageView::commands() {
  std::vector<std::string> names;
  // Names of all recorded calls in order, answered or not, e.g. {"get_settings",
  // "get_recent_activity"} right after a load; at() throws if a call has no "cmd".
  for (const auto& call : eval("__stub.calls")) names.push_back(call.at("cmd"));
  return names;
}

// Builds the call from JSON literals: answer("pick_folder", true, "/x") evaluates
// __stub.answer("pick_folder", true, "/x"). The stub returns true only when a call of that command
// was pending, so answering nothing pending fails the test.
void PageView::answer(const std::string& command, bool ok, const nlohmann::json& value) {
  nlohmann::json answered = eval("__stub.answer(" + nlohmann::json(command).dump() + ", " +
                                 (ok ? "true" : "false") + ", " + value.dump() + ")");
  EXPECT_EQ(answered, true) << "no pending call of " << command;
}

}  // namespace vandrel::test
