// A window's recovery: its page back after its web process ended, and after a load that failed
// for a network reason.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/linux/web_view_host.h"

namespace vandrel {

namespace {

// A web process that ends this often within this span is not started again.
constexpr size_t kProcessEndsAllowed = 3;
constexpr std::chrono::minutes kProcessEndsSpan{1};
// The back-off between the asks to load again after a network failure: 2 s, doubling, at most
// 60 s.
constexpr std::chrono::seconds kFirstLoadAgain{2};
constexpr std::chrono::seconds kLastLoadAgain{60};

// The load failed on its way to the service (refused, unreachable, no name, timed out), not
// because it was cancelled, refused by a policy or of an unknown scheme.
bool network_failure(const GError* error) {
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
  if (error->domain == G_RESOLVER_ERROR) return true;
  if (error->domain == WEBKIT_NETWORK_ERROR)
    return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
           error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  return false;
}

}  // namespace

void GtkWebWindow::watch_for_recovery() {
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&GtkWebWindow::on_web_process_terminated), this);
  // Our own pages never fail for the network's sake.
  if (!local_)
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWebWindow::on_load_failed), this);
}

void GtkWebWindow::stop_recovery() {
  if (load_again_timer_ != 0) g_source_remove(load_again_timer_);
  load_again_timer_ = 0;
  if (network_handler_ != 0)
    g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler_);
  network_handler_ = 0;
}

// ---- The web process ended ----

void GtkWebWindow::on_web_process_terminated(WebKitWebView* view, int, void* self) {
  // The view forgets its address once this returns.
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<GtkWebWindow*>(self)->restore_page(uri != nullptr ? uri : "");
}

void GtkWebWindow::restore_page(const std::string& shown) {
  if (load_error_) return;
  const auto& clock = host_.options_.steady_now;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  process_ends_.push_back(now);
  if (process_ends_.size() > kProcessEndsAllowed) process_ends_.erase(process_ends_.begin());
  if (process_ends_.size() == kProcessEndsAllowed &&
      now - process_ends_.front() < kProcessEndsSpan) {
    page_after_ends_ = shown;
    cannot_load("its web process ended " + std::to_string(kProcessEndsAllowed) +
                " times within a minute");
    return;
  }
  if (!guard_) {
    if (!shown.empty()) load(shown);
    return;
  }
  // A load that waited for the guard, or the page shown, waits for the new process's guard. The
  // page shown loads again as the program's own load only when a page of the window could go
  // there itself: a sign-in page is left to the program, which signs the window in again.
  const bool held = !guard_in_place_ || shown.empty() || shown == kGuardStarterPage;
  start_guarded_web_process();
  if (held) return;
  if (guard_->decide({.kind = GuardedRequest::Kind::kNavigation, .url = shown}) ==
      GuardVerdict::kRefuse) {
    program_load_.reset();
    ask_for_load_again();
    return;
  }
  load(shown);
}

void GtkWebWindow::restore_after_ends() {
  if (!page_after_ends_) return;
  const std::string shown = std::move(*page_after_ends_);
  page_after_ends_.reset();
  load_error_.reset();
  process_ends_.clear();
  restore_page(shown);
}

// ---- A load that failed for a network reason ----

int GtkWebWindow::on_load_failed(WebKitWebView*, int, const char*, void* error, void* self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (!network_failure(static_cast<GError*>(error)) || window->load_owed_) return FALSE;
  window->load_owed_ = true;
  window->load_again_step_ = 0;
  window->network_handler_ =
      g_signal_connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(&GtkWebWindow::on_network_changed), window);
  window->schedule_load_again();
  // WebKit's page says why.
  return FALSE;
}

void GtkWebWindow::on_network_changed(void*, int available, void* self) {
  if (available) static_cast<GtkWebWindow*>(self)->ask_for_load_again();
}

void GtkWebWindow::schedule_load_again() {
  const auto delay = std::min<std::chrono::seconds>(
      kFirstLoadAgain * (1u << std::min(load_again_step_, 5u)), kLastLoadAgain);
  ++load_again_step_;
  load_again_timer_ = g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(delay).count()),
      [](void* self) -> int {
        auto* window = static_cast<GtkWebWindow*>(self);
        window->load_again_timer_ = 0;
        window->schedule_load_again();
        window->ask_for_load_again();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWebWindow::ask_for_load_again() {
  const auto& handler = host_.options_.on_window_event;
  if (handler) handler(*this, WindowEvent{.kind = WindowEvent::Kind::kLoadAgain});
}

void GtkWebWindow::on_page_committed() {
  if (!load_owed_) return;
  // WebKit's own page of a failed load has no answer of the service's.
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response =
      resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  if (response == nullptr || webkit_uri_response_get_status_code(response) == 0) return;
  load_owed_ = false;
  stop_recovery();
}

}  // namespace vandrel
