// A 100 MiB download by the main window's page through its connection guard (the guarded
// context's proxy, which judges the connection and carries its bytes), against the same download
// by a window of the same shell whose context has no guard and connects directly (the reference),
// in interleaved rounds. Goal: at least 0.8 times the reference's speed. Needs a desktop session:
// without one it runs itself inside scripts/test-session. Both reach only loopback.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/identity.h"
#include "bench_support.h"
#include "fake_service/fake_service.h"
#include "guard/main_window_guard.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/web_view_host.h"
#include "shell/gtk_session.h"
#include "ui/windows.h"

namespace vandrel::bench {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kBytes = 100ull << 20;
constexpr int kRounds = 5;

// The seconds that the page of `window` took to fetch the whole download; negative on failure.
double download(GtkWebWindow& window) {
  struct Outcome {
    bool done = false;
    double seconds = -1;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::string body =
      "const start = performance.now();"
      "const answer = await fetch('/download?' + Math.random(), {cache: 'no-store'});"
      "const got = (await answer.arrayBuffer()).byteLength;"
      "return got === " +
      std::to_string(kBytes) + " ? (performance.now() - start) / 1000 : -1;";
  webkit_web_view_call_async_javascript_function(
      window.web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, void* data) {
        std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          if (jsc_value_is_number(value)) (*out)->seconds = jsc_value_to_double(value);
          g_object_unref(value);
        }
        (*out)->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!test::pump_until([&] { return outcome->done; }, std::chrono::seconds(300))) return -1;
  return outcome->seconds;
}

// A window of its own host on the service's page: guarded as the program's main window is, or
// not guarded at all.
struct Window {
  Window(GtkLoop& loop, const test::FakeService& service, bool guarded) {
    WebViewHostOptions options;
    options.web_extensions_dir = fs::path(command_path("..")) / "web-extensions";
    host = std::make_unique<WebViewHost>(loop, std::move(options));
    WindowOptions window =
        main_window_options(service.base_url() + "/page", [](const Navigation&) { return true; });
    if (guarded) window.guard = main_window_guard(service.base_url());
    window.visible = true;
    if (!host->build_window(window).ok()) return;
    view = host->window(kMainWindow);
    const std::string page = service.base_url() + "/page";
    const bool loaded = test::pump_until(
        [&] {
          const char* uri = webkit_web_view_get_uri(view->web_view());
          return uri != nullptr && uri == page && !webkit_web_view_is_loading(view->web_view());
        },
        std::chrono::seconds(90));
    if (!loaded) view = nullptr;
  }
  std::unique_ptr<WebViewHost> host;
  GtkWebWindow* view = nullptr;
};

}  // namespace
}  // namespace vandrel::bench

int main(int, char** argv) {
  using namespace vandrel;
  using namespace vandrel::bench;
  run_in_test_session(argv);
  if (!init_gtk(kBundleIdentifier).ok()) {
    std::fprintf(stderr, "download: no display\n");
    return 1;
  }
  test::FakeService service;
  service.set_default(
      "/page", test::FakeAnswer::text(200, "<!doctype html><title>page</title>", "text/html"));
  service.set_default(
      "/download",
      test::FakeAnswer::text(200, "", "application/octet-stream").chunked_with_padding(kBytes));
  GtkLoop loop;
  Window ours(loop, service, true);
  Window reference(loop, service, false);
  if (ours.view == nullptr || reference.view == nullptr) {
    std::fprintf(stderr, "download: a window did not load its page\n");
    return 1;
  }
  Comparison times;
  if (!compare(
          kRounds, [&] { return download(*ours.view); }, [&] { return download(*reference.view); },
          times)) {
    std::fprintf(stderr, "download: a download failed\n");
    return 1;
  }
  const double mib = static_cast<double>(kBytes >> 20);
  const double speed = times.reference / times.ours;
  std::printf(
      "100 MiB download: through the connection guard %.3f s (%.0f MiB/s), the same window's "
      "context without it %.3f s (%.0f MiB/s), speed %.2f of it (goal >= 0.8) %s\n",
      times.ours, mib / times.ours, times.reference, mib / times.reference, speed,
      speed >= 0.8 ? "met" : "MISSED");
  return speed >= 0.8 ? 0 : 1;
}
