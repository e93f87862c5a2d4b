// The guarded windows' connections: their context's proxy, which judges each connection on the
// address it goes to, and the lookup of a new window's host before it goes to the browser.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/guard_proxy.h"
#include "platform/linux/inet_address.h"
#include "platform/linux/interface_addresses.h"
#include "platform/linux/web_view_host.h"

namespace vandrel {

namespace {

// A new window's address, while its host is looked up.
struct BrowserLookup {
  std::string url;
  std::string host;
  uint16_t port = 0;
  std::function<std::vector<IpAddress>(const ConnectionRequest&)> judge;
  std::function<void(const std::string& url)> open;
};

void on_browser_lookup(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BrowserLookup> lookup(static_cast<BrowserLookup*>(data));
  GError* error = nullptr;
  GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
  // A name that does not resolve, and a window that went, open nothing.
  if (error != nullptr) {
    g_error_free(error);
    return;
  }
  ConnectionRequest request{.host = lookup->host, .port = lookup->port};
  for (GList* item = found; item != nullptr; item = item->next)
    request.resolved.push_back(ip_address_of(G_INET_ADDRESS(item->data)));
  g_resolver_free_addresses(found);
  auto interfaces = interface_addresses();
  if (!interfaces || request.resolved.empty()) return;
  request.interface_addresses = std::move(*interfaces);
  // Every address it resolves to, or none: the browser makes its own lookup.
  if (lookup->judge(request).size() == request.resolved.size()) lookup->open(lookup->url);
}

}  // namespace

Status WebViewHost::guard_connections(const WindowGuard& guard) {
  if (connection_guard_) return {};
  if (!guard.judge_connection) return make_error("its guard judges no connection");
  auto started =
      GuardProxy::start({.judge = guard.judge_connection, .reserved = guard.own_connection});
  if (!started) return make_error(started.error());
  connection_guard_ = std::move(*started);
  // No host is left out of it: every connection of the context is a CONNECT to the guard, which
  // is handed names, not the engine's lookups of them.
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(connection_guard_->uri().c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context_), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings);
  webkit_network_proxy_settings_free(settings);
  return {};
}

void GtkWebWindow::open_in_browser(const std::string& url) {
  const auto& open = host_.options_.open_external;
  if (!open) return;
  if (!guard_) {
    open(url);
    return;
  }
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr || g_uri_get_host(uri) == nullptr || !guard_->judge_connection) {
    if (uri != nullptr) g_uri_unref(uri);
    return;
  }
  const int written_port = g_uri_get_port(uri);
  const bool secure = g_strcmp0(g_uri_get_scheme(uri), "https") == 0;
  auto* lookup = new BrowserLookup{.url = url,
                                   .host = g_uri_get_host(uri),
                                   .port = static_cast<uint16_t>(written_port > 0 ? written_port
                                                                 : secure         ? 443
                                                                                  : 80),
                                   .judge = guard_->judge_connection,
                                   .open = open};
  g_uri_unref(uri);
  if (!browser_lookups_) {
    browser_lookups_ =
        std::shared_ptr<GCancellable>(g_cancellable_new(), [](GCancellable* cancellable) {
          g_cancellable_cancel(cancellable);
          g_object_unref(cancellable);
        });
  }
  GResolver* resolver = g_resolver_get_default();
  g_resolver_lookup_by_name_async(resolver, lookup->host.c_str(), browser_lookups_.get(),
                                  &on_browser_lookup, lookup);
  g_object_unref(resolver);
}

}  // namespace vandrel
