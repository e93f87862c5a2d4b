#pragma once

// Helpers for tests that drive the real GTK main loop and WebKitGTK on the test session's
// display: GTK opened once per process, the loop pumped until a condition holds, scripts run in
// a web view, keys typed as a user types them, and GLib's complaints on standard error.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// Types on the test display as the user would (xdotool's words, such as "key Escape"): the keys go
// to the window with the input focus.
inline bool type_keys(const std::string& keys) {
  const std::string command = "xdotool " + keys;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return false;
  gint status = -1;
  const bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                nullptr, nullptr, &status, nullptr);
  g_strfreev(argv);
  return ran && status == 0;
}

// Standard error of the process (and of the web processes started meanwhile) goes to a file while
// this lives, and is written out to the real one after.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    const std::string captured = text();
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
    std::fputs(captured.c_str(), stderr);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(::fileno(file_), buffer, sizeof buffer, at);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
      at += got;
    }
    return out;
  }

  // The warnings and criticals of GLib, GObject, GDK and GTK so far, one line each.
  std::vector<std::string> glib_complaints() const {
    std::vector<std::string> found;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) {
      for (const char* domain : {"GLib", "GLib-GObject", "Gdk", "Gtk"}) {
        const std::string name(domain);
        if (line.find(" " + name + "-WARNING **") != std::string::npos ||
            line.find(" " + name + "-CRITICAL **") != std::string::npos) {
          found.push_back(line);
          break;
        }
      }
    }
    return found;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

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
