#pragma once

// Helpers for tests that drive the real GTK main loop and WebKitGTK on the test session's
// display: GTK opened once per process, the loop pumped until a condition holds, scripts run in
// a web view.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/identity.h"
#include "platform/linux/gtk_loop.h"

namespace vandrel::test {

inline void open_display() {
  static const bool opened = init_gtk(kBundleIdentifier).ok();
  ASSERT_TRUE(opened) << "no display: run the tests through scripts/test";
}

// Runs the main loop until `done` holds; false when `bound` passed first.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Wakes the loop now and then, so the deadline is seen while nothing else happens.
  const guint tick = g_timeout_add(
      20, [](void*) -> int { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

// Runs the loop for `span`, for what must not happen.
inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// The chooser's window, as the user sees it (GTK's own dialog when no portal serves the desktop).
inline GtkWidget* find_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      found = GTK_WIDGET(item->data);
  g_list_free(windows);
  return found;
}

// The value of an async function body run in the page (awaited), as JSON; nothing on failure.
inline std::optional<nlohmann::json> run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::optional<nlohmann::json> value;
  };
  // Shared with the callback, which may come after a test that gave up waiting.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, void* data) {
        std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (jsc_value_is_undefined(value)) {
            (*out)->value = nlohmann::json();
          } else {
            gchar* json = jsc_value_to_json(value, 0);
            if (json != nullptr) (*out)->value = nlohmann::json::parse(json, nullptr, false);
            g_free(json);
          }
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        (*out)->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pump_until([&] { return outcome->done; })) return std::nullopt;
  return outcome->value;
}

// Waits until the view has finished loading its page.
inline bool wait_for_load(WebKitWebView* view) {
  // A web process can take long to start on a loaded machine.
  return pump_until(
      [&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr; },
      std::chrono::seconds(90));
}

}  // namespace vandrel::test
