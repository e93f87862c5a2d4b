// The guarded window's start: its content filter compiled, its web process's module started with
// the rules and heard from, and the decision put to each navigation step.
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/content_filter.h"
#include "platform/linux/web_view_host.h"

namespace vandrel {

// ---- The host's side: where filters are compiled, what the web processes are started with ----

WebKitUserContentFilterStore* WebViewHost::filter_store() {
  if (filter_store_ != nullptr) return filter_store_;
  std::optional<std::filesystem::path> folder;
  if (options_.cache_dir)
    folder = *options_.cache_dir / "content-filters";
  else if (options_.data_dir)
    folder = *options_.data_dir / "cache" / "content-filters";
  // Nothing is kept: the filters go with the host.
  if (!folder) return temporary_filter_store();
  filter_store_ = webkit_user_content_filter_store_new(folder->c_str());
  return filter_store_;
}

WebKitUserContentFilterStore* WebViewHost::temporary_filter_store() {
  if (temporary_filter_store_ != nullptr) return temporary_filter_store_;
  // Made 0700.
  const std::filesystem::path parent =
      options_.temporary_dir ? *options_.temporary_dir : std::filesystem::path(g_get_tmp_dir());
  const std::string pattern = (parent / "vandrel-filters-XXXXXX").string();
  gchar* made = g_strdup(pattern.c_str());
  if (g_mkdtemp(made) == nullptr) {
    g_free(made);
    return nullptr;
  }
  temporary_filter_folder_ = made;
  temporary_filter_store_ = webkit_user_content_filter_store_new(made);
  g_free(made);
  return temporary_filter_store_;
}

void WebViewHost::start_web_extensions(WebKitWebContext* context) {
  webkit_web_context_set_web_extensions_directory(context, options_.web_extensions_dir->c_str());
  const RequestRules rules = guard_rules_.value_or(RequestRules{});
  const auto list = [](const std::vector<std::string>& patterns) {
    std::vector<const char*> texts;
    for (const auto& pattern : patterns) texts.push_back(pattern.c_str());
    return g_variant_new_strv(texts.data(), static_cast<gssize>(texts.size()));
  };
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(@as@as@ass)", list(rules.shut_out), list(rules.shut_out_exceptions),
                             list(rules.program_only), program_load_mark().c_str()));
}

const std::string& WebViewHost::program_load_mark() {
  if (!program_load_mark_.empty()) return program_load_mark_;
  std::array<unsigned char, 16> bytes{};
  // Without one, the mark stays empty, which the module takes for none: no load passes it.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return program_load_mark_;
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    program_load_mark_ += kDigits[byte >> 4];
    program_load_mark_ += kDigits[byte & 0xf];
  }
  return program_load_mark_;
}

// ---- One guarded window ----

// A compile of the guard's filter under way; it outlives its window when that goes first.
struct GtkWebWindow::GuardBuild {
  GtkWebWindow* window;
  GCancellable* cancellable;
};

void GtkWebWindow::start_guard() {
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&GtkWebWindow::on_user_message),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_starter_load_changed), this);
  // The module that guards the web process's side, and the one set of rules it is started with.
  const auto& folder = host_.options_.web_extensions_dir;
  std::error_code error;
  if (!folder || !std::filesystem::is_regular_file(*folder / kGuardModule, error)) {
    cannot_load("the web process's guard " + std::string(kGuardModule) + " is missing");
    return;
  }
  auto& rules = host_.guard_rules_;
  if (!rules) rules = guard_->rules;
  if (rules->shut_out != guard_->rules.shut_out ||
      rules->shut_out_exceptions != guard_->rules.shut_out_exceptions ||
      rules->program_only != guard_->rules.program_only) {
    cannot_load("another guarded window's rules differ");
    return;
  }
  if (auto guarded = host_.guard_connections(*guard_); !guarded) {
    cannot_load(guarded.error());
    return;
  }
  build_guard(host_.filter_store());
}

void GtkWebWindow::build_guard(WebKitUserContentFilterStore* store) {
  if (store == nullptr) {
    cannot_load("no folder to compile its content filter in");
    return;
  }
  const std::string rules = content_filter_source(guard_->rules);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  guard_build_ = new GuardBuild{.window = this, .cancellable = g_cancellable_new()};
  webkit_user_content_filter_store_save(store, label_.c_str(), source, guard_build_->cancellable,
                                        reinterpret_cast<GAsyncReadyCallback>(&on_guard_built),
                                        guard_build_);
  g_bytes_unref(source);
}

void GtkWebWindow::cancel_guard_build() {
  if (guard_build_ == nullptr) return;
  // The compile finishes on its own and then finds no window.
  guard_build_->window = nullptr;
  g_cancellable_cancel(guard_build_->cancellable);
  guard_build_ = nullptr;
}

void GtkWebWindow::cannot_load(const std::string& error) {
  stop_waiting_for_guard();
  load_error_ = "the window `" + label_ + "` cannot load any page: " + error;
  g_printerr("vandrel-desktop: %s\n", load_error_->c_str());
  const auto& handler = host_.options_.on_window_event;
  if (handler)
    handler(*this, WindowEvent{.kind = WindowEvent::Kind::kCannotLoad, .error = *load_error_});
}

void GtkWebWindow::on_guard_built(void* store, void* result, void* data) {
  std::unique_ptr<GuardBuild> build(static_cast<GuardBuild*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), G_ASYNC_RESULT(result), &error);
  g_object_unref(build->cancellable);
  GtkWebWindow* window = build->window;
  if (window == nullptr) {
    if (filter != nullptr) webkit_user_content_filter_unref(filter);
    if (error != nullptr) g_error_free(error);
    return;
  }
  window->guard_build_ = nullptr;
  if (filter == nullptr) {
    const std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    // The cache folder may be unwritable or full: a private temporary folder is tried once.
    WebKitUserContentFilterStore* fallback = window->host_.temporary_filter_store();
    if (fallback != nullptr && store != fallback) {
      g_printerr(
          "vandrel-desktop: the window `%s`'s content filter failed in the cache (%s); "
          "compiled in a temporary folder instead\n",
          window->label_.c_str(), text.c_str());
      window->build_guard(fallback);
      return;
    }
    // Without its guard the window loads nothing at all.
    window->cannot_load("its content filter failed: " + text);
    return;
  }
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(window->view_),
                                         filter);
  webkit_user_content_filter_unref(filter);
  window->filter_in_place_ = true;
  window->start_guarded_web_process();
}

void GtkWebWindow::start_guarded_web_process() {
  stop_waiting_for_guard();
  guard_in_place_ = false;
  // Starts the web process, whose page tells when the guard's module is in place there too.
  webkit_web_view_load_uri(view_, kGuardStarterPage);
}

// The starter page is in, so the web process runs: a module that loaded has spoken by now, or
// does so at once. One that could not be loaded (a damaged file) never will.
void GtkWebWindow::on_starter_load_changed(WebKitWebView*, int event, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (event != WEBKIT_LOAD_COMMITTED || window->guard_in_place_ || window->load_error_ ||
      !window->filter_in_place_ || window->guard_ready_wait_ != 0)
    return;
  const auto bound = window->host_.options_.guard_ready_timeout;
  window->guard_ready_wait_ = g_timeout_add(
      static_cast<guint>(bound.count()),
      [](void* data) -> int {
        auto* waiting = static_cast<GtkWebWindow*>(data);
        waiting->guard_ready_wait_ = 0;
        const auto ms = waiting->host_.options_.guard_ready_timeout.count();
        const std::string within =
            ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        waiting->cannot_load("the web process's guard " + std::string(kGuardModule) +
                             " did not say within " + within + " that it holds its rules");
        return G_SOURCE_REMOVE;
      },
      window);
}

void GtkWebWindow::stop_waiting_for_guard() {
  if (guard_ready_wait_ != 0) g_source_remove(guard_ready_wait_);
  guard_ready_wait_ = 0;
}

int GtkWebWindow::on_user_message(WebKitWebView*, void* message_pointer, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  auto* message = static_cast<WebKitUserMessage*>(message_pointer);
  if (g_strcmp0(webkit_user_message_get_name(message), kGuardReadyMessage) != 0) return FALSE;
  GVariant* count = webkit_user_message_get_parameters(message);
  const RequestRules& rules = window->guard_->rules;
  const size_t expected =
      rules.shut_out.size() + rules.shut_out_exceptions.size() + rules.program_only.size();
  const bool guarded = count != nullptr && g_variant_is_of_type(count, G_VARIANT_TYPE_UINT32) &&
                       g_variant_get_uint32(count) == expected;
  if (!guarded) {
    webkit_web_view_stop_loading(window->view_);
    if (!window->load_error_) window->cannot_load("its web process holds other rules");
    return TRUE;
  }
  if (window->guard_in_place_ || !window->filter_in_place_ || window->load_error_) return TRUE;
  window->stop_waiting_for_guard();
  window->guard_in_place_ = true;
  // Until now no load went out, so nothing has taken the program's last one yet.
  if (window->program_load_) window->load(*window->program_load_);
  return TRUE;
}

// The module passes this load and its redirects, and no other request: not even one of the same
// address, which a page may make as media and have its site redirect to the sign-in page. A
// header rides with the load into whichever web process makes it.
void GtkWebWindow::load_as_program(const std::string& url) {
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  soup_message_headers_replace(webkit_uri_request_get_http_headers(request), kProgramLoadHeader,
                               host_.program_load_mark().c_str());
  webkit_web_view_load_request(view_, request);
  g_object_unref(request);
}

bool GtkWebWindow::guard_admits(const std::string& url, bool redirect) {
  if (!guard_) return true;
  GuardedRequest request{
      .kind = redirect ? GuardedRequest::Kind::kRedirect : GuardedRequest::Kind::kNavigation,
      .url = url};
  if (redirect) {
    // A frame's redirect cannot be told from the top frame's here; the content filter keeps
    // frames from the program's pages.
    request.follows_program_load = program_resource_ != nullptr &&
                                   webkit_web_view_get_main_resource(view_) == program_resource_;
  } else {
    request.program_load = program_load_;
  }
  switch (guard_->decide(request)) {
    case GuardVerdict::kRefuse:
      return false;
    case GuardVerdict::kAdmit:
      return true;
    case GuardVerdict::kAdmitProgramLoad:
      // Only once: a page cannot name the token that the program used.
      program_load_.reset();
      admitted_program_load_ = url;
      return true;
  }
  return false;
}

void GtkWebWindow::set_program_resource(WebKitWebResource* resource) {
  if (resource != nullptr) g_object_ref(resource);
  if (program_resource_ != nullptr) g_object_unref(program_resource_);
  program_resource_ = resource;
}

}  // namespace vandrel
