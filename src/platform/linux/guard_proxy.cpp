#include "platform/linux/guard_proxy.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "platform/linux/inet_address.h"
#include "platform/linux/interface_addresses.h"
#include "platform/linux/socks5_handshake.h"
#include "platform/socket_owner.h"

namespace vandrel {

namespace {

// Connections beyond the ones served wait here until one ends.
constexpr int kBacklog = 128;

// How a failed onward connection is told to the client.
Socks5Reply reply_for(const GError* error) {
  // Errors from outside GIO carry no reason that SOCKS5 can name.
  if (error->domain != G_IO_ERROR) return Socks5Reply::kGeneralFailure;
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
      return Socks5Reply::kConnectionRefused;
    case G_IO_ERROR_HOST_UNREACHABLE:
      return Socks5Reply::kHostUnreachable;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return Socks5Reply::kNetworkUnreachable;
    case G_IO_ERROR_TIMED_OUT:
      return Socks5Reply::kTimedOut;
    default:
      return Socks5Reply::kGeneralFailure;
  }
}

// Set off by the handshake deadline or by stop; either way the tunnel ends without a reply.
bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

struct Tunnel;

}  // namespace

struct GuardProxy::Server {
  GuardProxyOptions options;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GSocketService* service = nullptr;
  GSocketClient* client = nullptr;
  uint16_t port = 0;
  std::thread thread;
  // Every live tunnel, held as raw pointers; ended is the only place one is deleted.
  std::set<Tunnel*> tunnels;
  // Tunnels that are not reserved.
  size_t others = 0;
  // Whether the service is started; false while the tunnel count is at max_connections plus
  // reserved_connections.
  bool accepting = true;
  // Set by stop: new connections are closed, and the loop quits when the last tunnel ends.
  bool stopping = false;

  void run(std::promise<Status>& started);
  void stop();
  void ended(Tunnel* tunnel);
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject*,
                              gpointer self);
};

namespace {

// One client's connection: its handshake, the lookup and judgement, the onward connection, and
// then the bytes both ways. One operation of it is under way at a time; its end deletes it.
struct Tunnel {
  // Takes a reference of its own on the connection; the destructor closes it and releases that
  // reference.
  Tunnel(GuardProxy::Server& owner, GSocketConnection* connection)
      : server(owner),
        client(G_SOCKET_CONNECTION(g_object_ref(connection))),
        cancellable(g_cancellable_new()) {}
  // Destroying the deadline source detaches it from the context, so its callback cannot run after
  // the tunnel is deleted.
  ~Tunnel() {
    stop_deadline();
    if (onward != nullptr) {
      g_io_stream_close(G_IO_STREAM(onward), nullptr, nullptr);
      g_object_unref(onward);
    }
    g_io_stream_close(G_IO_STREAM(client), nullptr, nullptr);
    g_object_unref(client);
    g_object_unref(cancellable);
  }

  // What on_sent does once the reply has been written: read more, end, or start splicing.
  enum class After { kRead, kEnd, kSplice };

  void start();
  void stop_deadline();
  void read_next();
  void resolve();
  void judge();
  void connect_next();
  void send(std::string bytes, After after);
  void splice();
  void end() { server.ended(this); }

  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_resolved(GObject* source, GAsyncResult* result, gpointer self);
  static void on_connected(GObject* source, GAsyncResult* result, gpointer self);
  static void on_sent(GObject* source, GAsyncResult* result, gpointer self);
  static void on_spliced(GObject* source, GAsyncResult* result, gpointer self);

  GuardProxy::Server& server;
  GSocketConnection* client;
  GSocketConnection* onward = nullptr;
  GCancellable* cancellable;
  GSource* deadline = nullptr;
  Socks5Handshake handshake;
  // Each read asks for exactly handshake.wanted() bytes into this buffer, so that count must stay
  // within its 255.
  std::array<char, 255> buffer{};
  // A member, so the bytes outlive the asynchronous write that reads from them.
  std::string sending;
  After after = After::kEnd;
  ConnectionRequest request;
  std::vector<IpAddress> admitted;
  // Index of the next admitted address to try; connect_next advances it.
  size_t next = 0;
  // Counted among the server's others.
  bool other = false;
};

}  // namespace

void Tunnel::start() {
  // Past the bound, the pending read is cancelled and the connection ends.
  deadline = g_timeout_source_new(static_cast<guint>(server.options.handshake_bound.count()));
  g_source_set_callback(
      deadline,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(cancellable), g_object_unref);
  g_source_attach(deadline, server.context);
  read_next();
}

void Tunnel::stop_deadline() {
  if (deadline == nullptr) return;
  g_source_destroy(deadline);
  g_source_unref(deadline);
  deadline = nullptr;
}

void Tunnel::read_next() {
  // Completes only when all wanted bytes have come or the stream has ended, so a short count means
  // the client left.
  g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(client)), buffer.data(),
                                handshake.wanted(), G_PRIORITY_DEFAULT, cancellable, &on_read,
                                this);
}

void Tunnel::on_read(GObject* source, GAsyncResult* result, gpointer self) {
  auto* tunnel = static_cast<Tunnel*>(self);
  gsize got = 0;
  GError* error = nullptr;
  const bool read = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &got, &error);
  if (error != nullptr) g_error_free(error);
  // The client left, or its time is up.
  if (!read || got != tunnel->handshake.wanted()) return tunnel->end();
  std::string answer = tunnel->handshake.take(std::string_view(tunnel->buffer.data(), got));
  switch (tunnel->handshake.state()) {
    case Socks5Handshake::State::kReading:
      // The handshake needs more bytes and has nothing to say yet.
      if (answer.empty()) return tunnel->read_next();
      return tunnel->send(std::move(answer), After::kRead);
    case Socks5Handshake::State::kFailed:
      if (answer.empty()) return tunnel->end();
      return tunnel->send(std::move(answer), After::kEnd);
    case Socks5Handshake::State::kConnect:
      // From here on, the lookup and the onward connection are not under the handshake's bound.
      tunnel->stop_deadline();
      return tunnel->resolve();
  }
}

void Tunnel::resolve() {
  const Socks5Target& target = handshake.target();
  request.host = target.host;
  request.port = target.port;
  if (target.address) {
    // A literal address is judged as given, with no lookup.
    request.resolved = {*target.address};
    return judge();
  }
  // Looked up once, here: the connection goes to an address that was judged.
  GResolver* resolver = g_resolver_get_default();
  g_resolver_lookup_by_name_async(resolver, target.host.c_str(), cancellable, &on_resolved, this);
  g_object_unref(resolver);
}

void Tunnel::on_resolved(GObject* source, GAsyncResult* result, gpointer self) {
  auto* tunnel = static_cast<Tunnel*>(self);
  GError* error = nullptr;
  GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
  if (error != nullptr) {
    const bool stopped = cancelled(error);
    g_error_free(error);
    if (stopped) return tunnel->end();
    // Any lookup failure other than cancellation is told to the client as an unreachable host.
    return tunnel->send(socks5_reply(Socks5Reply::kHostUnreachable), After::kEnd);
  }
  for (GList* item = found; item != nullptr; item = item->next)
    tunnel->request.resolved.push_back(ip_address_of(G_INET_ADDRESS(item->data)));
  g_resolver_free_addresses(found);
  tunnel->judge();
}

void Tunnel::judge() {
  // Without this computer's addresses nothing can be judged, so nothing is admitted.
  auto interfaces = interface_addresses();
  if (interfaces) {
    request.interface_addresses = std::move(*interfaces);
    admitted = server.options.judge(request);
  }
  // As an unreachable host fails.
  if (admitted.empty()) return send(socks5_reply(Socks5Reply::kHostUnreachable), After::kEnd);
  // Reserved requests bypass the max_connections limit on others. Example: with max_connections 4
  // and four others live, a fifth ordinary request gets a general failure, while a reserved one
  // proceeds.
  if (!server.options.reserved || !server.options.reserved(request)) {
    if (server.others >= server.options.max_connections)
      return send(socks5_reply(Socks5Reply::kGeneralFailure), After::kEnd);
    ++server.others;
    other = true;
  }
  connect_next();
}

void Tunnel::connect_next() {
  // The system's proxy, where one is set, applies to an address too.
  GInetAddress* address = inet_address_of(admitted[next++]);
  GSocketAddress* target = g_inet_socket_address_new(address, request.port);
  g_object_unref(address);
  g_socket_client_connect_async(server.client, G_SOCKET_CONNECTABLE(target), cancellable,
                                &on_connected, this);
  g_object_unref(target);
}

void Tunnel::on_connected(GObject* source, GAsyncResult* result, gpointer self) {
  auto* tunnel = static_cast<Tunnel*>(self);
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
  if (connection == nullptr) {
    const bool stopped = cancelled(error);
    const Socks5Reply reply = reply_for(error);
    g_error_free(error);
    if (stopped) return tunnel->end();
    // Falls back to the next admitted address. Only the last failure's reason reaches the client.
    if (tunnel->next < tunnel->admitted.size()) return tunnel->connect_next();
    return tunnel->send(socks5_reply(reply), After::kEnd);
  }
  // Owned by the tunnel from here; the destructor closes and releases it.
  tunnel->onward = connection;
  tunnel->send(socks5_reply(Socks5Reply::kSucceeded), After::kSplice);
}

void Tunnel::send(std::string bytes, After then) {
  sending = std::move(bytes);
  after = then;
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(client)),
                                  sending.data(), sending.size(), G_PRIORITY_DEFAULT, cancellable,
                                  &on_sent, this);
}

void Tunnel::on_sent(GObject* source, GAsyncResult* result, gpointer self) {
  auto* tunnel = static_cast<Tunnel*>(self);
  GError* error = nullptr;
  const bool sent =
      g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  // A failed write means the client is gone; no further step is taken.
  if (!sent) return tunnel->end();
  switch (tunnel->after) {
    case After::kRead:
      return tunnel->read_next();
    case After::kEnd:
      return tunnel->end();
    case After::kSplice:
      return tunnel->splice();
  }
}

void Tunnel::splice() {
  // Either side's end ends both.
  g_io_stream_splice_async(G_IO_STREAM(client), G_IO_STREAM(onward),
                           static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 |
                                                             G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                           G_PRIORITY_DEFAULT, cancellable, &on_spliced, this);
}

void Tunnel::on_spliced(GObject*, GAsyncResult* result, gpointer self) {
  auto* tunnel = static_cast<Tunnel*>(self);
  GError* error = nullptr;
  g_io_stream_splice_finish(result, &error);
  if (error != nullptr) g_error_free(error);
  // Any end of the splice, clean or failed, ends the tunnel.
  tunnel->end();
}

gboolean GuardProxy::Server::on_incoming(GSocketService* service, GSocketConnection* connection,
                                         GObject*, gpointer self) {
  auto* server = static_cast<Server*>(self);
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(connection));
  // Another user's program, or one whose user cannot be told, gets nothing.
  const auto owner = peer_socket_owner(fd);
  // Returning TRUE tells the service the connection was handled, so it is not offered elsewhere.
  if (server->stopping || !owner || *owner != ::geteuid()) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  auto* tunnel = new Tunnel(*server, connection);
  server->tunnels.insert(tunnel);
  // The limit counts every tunnel, including those still in their handshake. Example: max 8 and
  // reserved 2 stop the service at the tenth, and later clients wait in the backlog.
  if (server->tunnels.size() >=
      server->options.max_connections + server->options.reserved_connections) {
    g_socket_service_stop(service);
    server->accepting = false;
  }
  tunnel->start();
  return TRUE;
}

void GuardProxy::Server::ended(Tunnel* tunnel) {
  tunnels.erase(tunnel);
  if (tunnel->other) --others;
  // Nothing may touch the tunnel after this: each callback returns right after calling end.
  delete tunnel;
  if (stopping) {
    // During stop, the loop quits only when the last cancelled tunnel has ended.
    if (tunnels.empty()) g_main_loop_quit(loop);
    return;
  }
  if (!accepting && tunnels.size() < options.max_connections + options.reserved_connections) {
    g_socket_service_start(service);
    accepting = true;
  }
}

void GuardProxy::Server::run(std::promise<Status>& started) {
  // Pushed as the thread default so that the service, the resolver and the client dispatch their
  // callbacks on this context and thread.
  g_main_context_push_thread_default(context);
  service = g_socket_service_new();
  GSocketListener* listener = G_SOCKET_LISTENER(service);
  g_socket_listener_set_backlog(listener, kBacklog);
  // Port 0 lets the system pick a free port, read back from the bound address.
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* wanted = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(
      listener, wanted, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(wanted);
  if (listening) {
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_signal_connect(service, "incoming", G_CALLBACK(&on_incoming), this);
    client = g_socket_client_new();
    loop = g_main_loop_new(context, FALSE);
    g_socket_service_start(service);
    // Set only once the service is started, so start returns a port that already accepts.
    started.set_value({});
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(client);
  } else {
    started.set_value(
        make_error(std::string("the connection guard cannot listen: ") + error->message));
    g_error_free(error);
  }
  g_object_unref(service);
  // What the ended operations left queued.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

void GuardProxy::Server::stop() {
  stopping = true;
  // Closing the listener frees the port; cancelling makes every pending operation of each tunnel
  // fail as cancelled and end.
  g_socket_service_stop(service);
  g_socket_listener_close(G_SOCKET_LISTENER(service));
  for (Tunnel* tunnel : tunnels) g_cancellable_cancel(tunnel->cancellable);
  if (tunnels.empty()) g_main_loop_quit(loop);
}

Result<std::unique_ptr<GuardProxy>> GuardProxy::start(GuardProxyOptions options) {
  auto server = std::make_unique<Server>();
  server->options = std::move(options);
  server->context = g_main_context_new();
  std::promise<Status> started;
  auto listening = started.get_future();
  // started lives in start's frame: run sets it before entering its loop and never touches it
  // again, and start waits for it.
  server->thread = std::thread([running = server.get(), &started] { running->run(started); });
  const Status status = listening.get();
  if (!status) {
    // On failure run has already returned, so the join is immediate and the context is released
    // here.
    server->thread.join();
    g_main_context_unref(server->context);
    return make_error(status.error());
  }
  return std::unique_ptr<GuardProxy>(new GuardProxy(std::move(server)));
}

GuardProxy::GuardProxy(std::unique_ptr<Server> server) : server_(std::move(server)) {}

GuardProxy::~GuardProxy() {
  // Run on the proxy's own thread, whose loop owns the context.
  GSource* stop = g_idle_source_new();
  g_source_set_callback(
      stop,
      [](gpointer data) -> gboolean {
        static_cast<Server*>(data)->stop();
        return G_SOURCE_REMOVE;
      },
      server_.get(), nullptr);
  g_source_attach(stop, server_->context);
  g_source_unref(stop);
  server_->thread.join();
  g_main_context_unref(server_->context);
}

// Written on the proxy thread before started was set, and start read the result only after that.
uint16_t GuardProxy::port() const { return server_->port; }

std::string GuardProxy::uri() const { return "socks5://127.0.0.1:" + std::to_string(port()); }

}  // namespace vandrel
