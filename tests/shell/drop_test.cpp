/*
 * Checks a real drag of files, driven with xdotool on the shared display, from a window of the
 * test's own onto a web view window. FileSource builds a toplevel whose event box offers its URI
 * list under the text/uri-list target. Its drag_to runs xdotool while the main loop keeps turning,
 * so GTK can answer the drag meanwhile. The test then expects the host to report one file-drop
 * event from "main" carrying only the two local paths, and expects the page to stay on its first
 * URL.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "platform/linux/web_view_host.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::pump_for;
using test::pump_until;

// Both windows stay clear of the top-left corner, where the windows of the tests running beside
// this one open on the shared display; a drag that starts or ends on one of those is lost.
constexpr int kSourceX = 1700;
constexpr int kSourceY = 50;
// The drop window sits lower on the screen; the drop point used below, 150 pixels in from its
// corner, falls inside its 400 by 300 area.
constexpr int kTargetX = 1400;
constexpr int kTargetY = 700;

// A window of our own that offers files as a text/uri-list when dragged, as a file manager does.
class FileSource {
 public:
  // The list is kept as a member because drag-data-get reads it on each drag, through the `this`
  // handed to the handler; the destructor destroys the window, so the handler cannot fire after
  // the object is gone.
  explicit FileSource(std::string uri_list) : uri_list_(std::move(uri_list)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    // The drag starts only with the first button and offers a copy, under the single text/uri-list
    // target declared just above.
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer self) {
                       const auto& list = static_cast<FileSource*>(self)->uri_list_;
                       // Format 8 marks the data as bytes, and the length is the string's size, so
                       // no terminating NUL is sent.
                       gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                              reinterpret_cast<const guchar*>(list.data()),
                                              static_cast<gint>(list.size()));
                     }),
                     this);
    // Far from the corner where other tests' windows open on the shared display.
    gtk_window_move(GTK_WINDOW(window_), kSourceX, kSourceY);
    gtk_widget_show_all(window_);
  }
  ~FileSource() { gtk_widget_destroy(window_); }

  // Drags from this window to the point (x, y) of the screen with the pointer, as a user does.
  bool drag_to(int x, int y) {
    // Press inside the source window, then move 10 pixels to start the drag. Next, approach the
    // target from 20 pixels to its left, and rest on it before release, so the target sees the
    // pointer enter and move before the drop.
    const std::string script = "mousemove " + std::to_string(kSourceX + 50) + " " +
                               std::to_string(kSourceY + 50) + " mousedown 1 mousemove " +
                               std::to_string(kSourceX + 60) + " " + std::to_string(kSourceY + 60) +
                               " sleep 0.2 mousemove " + std::to_string(x - 20) + " " +
                               std::to_string(y) + " sleep 0.2 mousemove " + std::to_string(x) +
                               " " + std::to_string(y) + " sleep 0.3 mouseup 1";
    gchar** argv = nullptr;
    const std::string command = "xdotool " + script;
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return false;
    GPid pid = 0;
    // Async rather than sync, so this process's loop keeps running and can serve drag-data-get
    // while xdotool moves the pointer. Not reaping the child is what lets g_child_watch_add report
    // its exit.
    bool spawned = g_spawn_async(nullptr, argv, nullptr,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                 nullptr, nullptr, &pid, nullptr);
    g_strfreev(argv);
    if (!spawned) return false;
    bool ended = false;
    g_child_watch_add(
        pid, [](GPid, gint, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
    // True once xdotool has exited within the default 20 s bound; its exit status is not checked.
    return pump_until([&] { return ended; });
  }

 private:
  std::string uri_list_;
  GtkWidget* window_ = nullptr;
};

TEST(WindowDrop, DroppedFilesReachTheHandlerAndThePageStays) {
  test::open_display();
  test::TempDir dir;
  // A name with a space and non-Latin letters, which the URI percent-encodes; the handler's paths
  // must decode back to it exactly.
  const auto pdf = dir.path() / "חשבונית 1.pdf";
  const auto png = dir.path() / "scan.png";
  std::ofstream(pdf) << "%PDF-1.4";
  std::ofstream(png) << "png";
  gchar* pdf_uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  gchar* png_uri = g_filename_to_uri(png.c_str(), nullptr, nullptr);
  // CRLF separates the entries as in text/uri-list; the web address between the two files is not
  // among the paths the test expects.
  FileSource source(std::string(pdf_uri) + "\r\nhttps://example.invalid/a\r\n" + png_uri + "\r\n");
  g_free(pdf_uri);
  g_free(png_uri);

  GtkLoop loop;
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> drops;
  WebViewHostOptions options;
  test::FakeService service;
  service.set_default("/app",
                      test::FakeAnswer::text(200, "<!doctype html><p>app</p>", "text/html"));
  std::vector<std::string> navigations;
  options.on_window_event = [&](WebWindow& window, const WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::kFileDrop) drops.emplace_back(window.label(), event.paths);
    return true;
  };
  WebViewHost host(loop, std::move(options));
  ASSERT_TRUE(host.build_window({.label = "main",
                                 .url = service.base_url() + "/app",
                                 .width = 400,
                                 .height = 300,
                                 .navigation_filter =
                                     [&](const Navigation& navigation) {
                                       // Only uncommitted navigations are recorded, so a
                                       // navigation to a dropped file would appear as a second
                                       // entry after the app's URL.
                                       if (!navigation.committed)
                                         navigations.push_back(navigation.url);
                                       return true;
                                     }})
                  .ok());
  GtkWebWindow* window = host.window("main");
  gtk_window_move(GTK_WINDOW(window->gtk_window()), kTargetX, kTargetY);
  ASSERT_TRUE(test::wait_for_load(window->web_view()));
  // Wait for the window to be mapped and settled at its place, so the drag does not miss it.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window->gtk_window()); }));
  pump_for(300ms);

  ASSERT_TRUE(source.drag_to(kTargetX + 150, kTargetY + 150));
  ASSERT_TRUE(pump_until([&] { return !drops.empty(); }, 5s));
  // Extra pumping lets a duplicate drop event arrive before the count is checked.
  pump_for(500ms);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].first, "main");
  EXPECT_EQ(drops[0].second, (std::vector<std::filesystem::path>{pdf, png}));
  // The web view did not go to the dropped file.
  EXPECT_EQ(navigations, std::vector<std::string>{service.base_url() + "/app"});
  EXPECT_EQ(std::string(webkit_web_view_get_uri(window->web_view())), service.base_url() + "/app");
}

}  // namespace
}  // namespace vandrel
