// The reference of the start-up benchmark: the least a WebKitGTK program does to show the
// onboarding page in one window, served from a URI scheme of its own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/page_assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  static const auto page = vandrel::PageAssets::embedded().lookup("/onboarding.html");
  auto* bytes = g_bytes_new(page ? page->data() : "", page ? page->size() : 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "vandrel", &serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vandrel");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 560);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vandrel://localhost/onboarding.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
