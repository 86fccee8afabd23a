/*
 * Serves HTTP on a free loopback port from a libsoup server that has its own thread and main
 * context, and gets the answers from callbacks its owner supplies. A request is copied into a Call
 * and paused, answered on a pool thread, then sent back to the server thread to be written and
 * freed. A CONNECT takes the same path, but its connection is then ended with TLS and fed back
 * into the same server, so the requests inside it come through the handler too. Credentials have
 * to be set before the start. Stopping closes the server, waits for the pool, then quits the loop
 * and joins the thread, in that order.
 */
#include "webkit_proxy.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tsan_handoff.h"

namespace cef_page::webkit {
namespace {

// 67,108,864 bytes. A body of exactly this size still passes, since both checks refuse only what
// is larger.
constexpr goffset kMaxBodyBytes = 64 << 20;
// Marks a request whose body is over kMaxBodyBytes (its bytes are no longer kept).
constexpr char kTooLarge[] = "orvik-too-large";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both; its
// time does not depend on where they differ.
bool SameSecret(const std::string& given, const std::string& wanted) {
  return given.size() == wanted.size() && CRYPTO_memcmp(given.data(), wanted.data(), given.size()) == 0;
}

// A connection the server did not accept on its listener: the decrypted inside of a tunnel,
// whose CONNECT carried the credentials.
bool InsideTunnel(SoupServerMessage* msg) { return soup_server_message_get_socket(msg) == nullptr; }

void Refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

}  // namespace

// One request on its way through the handler: taken on the server's thread, answered on a pool
// thread, written on the server's thread again.
struct Call {
  // Not owned. It stays valid because Stop waits for the pool and joins the server thread before
  // it destroys the Server.
  NetworkProxy::Server* server = nullptr;
  SoupServerMessage* msg = nullptr;  // a reference of its own
  // Release disconnects this handler; left connected, it could write to a Call already deleted.
  gulong finished_handler = 0;
  // Set by the "finished" signal and read by Write, both on the server thread, so it needs no
  // lock.
  bool finished = false;  // the connection went away meanwhile
  ProxyRequest request;
  ProxyResponse response;
  bool connect = false;
  std::string host;  // of a CONNECT
  std::string pem;   // a tunnel's key and certificates; empty: refused
};

// The state of one run, from Start to Stop. libsoup objects are touched on the server thread only;
// other threads reach it by posting to `context` or through the fields under `state_mutex`.
struct NetworkProxy::Server {
  NetworkProxy* owner = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* soup = nullptr;  // the server thread's
  GThreadPool* pool = nullptr;
  std::thread thread;
  bool closed = false;                                // the server thread's
  // Each entry owns one reference, released by the destructor.
  std::map<std::string, GTlsCertificate*> certificates;  // by host; the server thread's
  std::mutex state_mutex;  // the start and the close, told to Start and Stop
  std::condition_variable state_cv;
  bool started = false;
  uint16_t started_port = 0;  // 0: not listening
  bool closed_seen = false;   // Close has run

  // Runs after the thread is joined; Run has already released `soup` by then.
  ~Server() {
    for (auto& [host, certificate] : certificates) g_object_unref(certificate);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  // Runs on a pool thread, so the owner's callbacks may block without holding up the server, but
  // they can run at the same time as each other. It works on the Call's copies and leaves `msg`
  // alone.
  static void Answer(gpointer data, gpointer) {
    TakenOver(data);
    auto* call = static_cast<Call*>(data);
    NetworkProxy* owner = call->server->owner;
    if (call->connect) {
      if (owner->tunnel_) call->pem = owner->tunnel_(call->host);
    } else {
      call->response = owner->handler_(call->request);
      ++owner->requests_;
    }
    // Read before the hand-over: once the call is posted, the server thread may free it at any
    // moment.
    GMainContext* context = call->server->context;
    HandedOver(call);
    // Release is the destroy notification, so the call is freed after Write whichever way Write
    // returns, and Write itself must not delete it.
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, &Server::Write, call, &Server::Release);
  }

  static void Release(gpointer data) {
    TakenOver(data);
    auto* call = static_cast<Call*>(data);
    // The order matters: the signal handler points at the call, so it goes before the message
    // reference and the call do.
    g_signal_handler_disconnect(call->msg, call->finished_handler);
    g_object_unref(call->msg);
    delete call;
  }

  // The handler's answer goes out (server thread).
  static gboolean Write(gpointer data) {
    TakenOver(data);
    auto* call = static_cast<Call*>(data);
    // With the client gone or the server closed there is nobody to answer; Release still runs and
    // frees the call.
    if (call->finished || call->server->closed) return G_SOURCE_REMOVE;
    SoupServerMessage* msg = call->msg;
    if (call->connect) {
      call->server->OpenTunnel(call);
    } else if (call->response.drop) {
      // No answer: the connection closes under the request. A line that is no status line goes
      // first, so the engine's HTTP client fails the request: a kept connection that closed before
      // any byte of an answer would make it send the request again.
      soup_server_message_unpause(msg);
      if (GIOStream* stream = soup_server_message_steal_connection(msg)) {
        static const char kBroken[] = "-\r\n\r\n";
        // Five bytes go out: the array holds six with its terminating NUL, which is left off.
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), kBroken, sizeof kBroken - 1, nullptr,
                                  nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
      }
      // The message was unpaused before its connection was taken, so the unpause at the end is
      // skipped.
      return G_SOURCE_REMOVE;
    } else {
      WriteResponse(call);
    }
    // libsoup starts writing after this, so status, headers and body have to be in place first.
    soup_server_message_unpause(msg);
    return G_SOURCE_REMOVE;
  }

  static void WriteResponse(Call* call) {
    SoupServerMessage* msg = call->msg;
    ProxyResponse& response = call->response;
    soup_server_message_set_status(msg, response.status,
                                   response.status_text.empty() ? nullptr : response.status_text.c_str());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (auto& [k, v] : response.headers) {
      std::string lower = Lower(k);
      // These describe the framing of this connection, which libsoup works out from the body it is
      // given; a copied length could contradict it.
      if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    if (Lower(call->request.Header("Proxy-Connection")).find("close") != std::string::npos)
      soup_message_headers_replace(headers, "Connection", "close");
    if (call->request.method == "HEAD" || response.body.empty()) return;
    // The body is moved to the heap and lent to the GBytes, which deletes it with its last
    // reference, so a large body is not copied. The response's own body must not be used
    // afterwards.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
  }

  // Answers a CONNECT; once its headers are out, the connection is the tunnel's, ended here with
  // TLS and served again as the inside of the tunnel.
  void OpenTunnel(Call* call) {
    SoupServerMessage* msg = call->msg;
    GTlsCertificate* certificate = nullptr;
    auto it = certificates.find(call->host);
    // A host's certificate is made once and reused, so a later CONNECT to it succeeds even if its
    // own `pem` is empty.
    if (it != certificates.end()) {
      certificate = it->second;
    } else if (!call->pem.empty()) {
      GError* error = nullptr;
      // Text that does not parse leaves the certificate null, and the CONNECT is refused below as
      // if there had been none.
      certificate = g_tls_certificate_new_from_pem(call->pem.c_str(), -1, &error);
      if (error) g_error_free(error);
      if (certificate) certificates[call->host] = certificate;
    }
    if (!certificate) return Refuse(msg, SOUP_STATUS_NOT_IMPLEMENTED);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, "Connection Established");
    // No body and no length are announced: what follows the headers already belongs to the tunnel.
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg), SOUP_ENCODING_NONE);
    // The message holds a reference of its own, which TunnelOpened picks up by this name.
    g_object_set_data_full(G_OBJECT(msg), "orvik-certificate", g_object_ref(certificate), g_object_unref);
    // The client begins TLS only after it has read the 200, so the connection is taken over once
    // the headers are written, not here.
    g_signal_connect(msg, "wrote-headers", G_CALLBACK(&Server::TunnelOpened), this);
  }

  static void TunnelOpened(SoupServerMessage* msg, gpointer data) {
    auto* server = static_cast<Server*>(data);
    auto* certificate = static_cast<GTlsCertificate*>(g_object_get_data(G_OBJECT(msg), "orvik-certificate"));
    GSocketAddress* local = soup_server_message_get_local_address(msg);
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    // Taking the connection can free the message and the addresses with it, so they are referenced
    // first. The certificate survives through the map's reference.
    if (local) g_object_ref(local);
    if (remote) g_object_ref(remote);
    GIOStream* stream = soup_server_message_steal_connection(msg);
    GIOStream* tls = stream ? g_tls_server_connection_new(stream, certificate, nullptr) : nullptr;
    // The TLS connection keeps its own reference to the stream underneath.
    if (stream) g_object_unref(stream);
    if (!tls || server->closed) {
      if (tls) g_object_unref(tls);
      if (local) g_object_unref(local);
      if (remote) g_object_unref(remote);
      return;
    }
    // The references taken above pass to the TLS object and are dropped along with it.
    if (local) g_object_set_data_full(G_OBJECT(tls), "orvik-local", local, g_object_unref);
    if (remote) g_object_set_data_full(G_OBJECT(tls), "orvik-remote", remote, g_object_unref);
    g_object_set_data(G_OBJECT(tls), "orvik-server", server);
    // Asynchronous, so a slow client does not block the server thread. The reference to `tls` is
    // carried over to Handshaken, which releases it.
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr, &Server::Handshaken,
                                     nullptr);
  }

  static void Handshaken(GObject* source, GAsyncResult* result, gpointer) {
    auto* server = static_cast<Server*>(g_object_get_data(source, "orvik-server"));
    if (g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr) && !server->closed) {
      auto* local = static_cast<GSocketAddress*>(g_object_get_data(source, "orvik-local"));
      auto* remote = static_cast<GSocketAddress*>(g_object_get_data(source, "orvik-remote"));
      // From here the decrypted stream is an ordinary connection of this server. It has no socket,
      // which is how InsideTunnel recognises it.
      soup_server_accept_iostream(server->soup, G_IO_STREAM(source), local, remote, nullptr);
    }
    // The server holds its own reference if it accepted the stream; after a failed handshake this
    // one was the last of ours.
    g_object_unref(source);
  }

  // Bodies over the bound are not kept; neither are those of requests already refused (407).
  static void RequestStarted(SoupServer*, SoupServerMessage* msg, gpointer) {
    g_signal_connect(msg, "got-headers", G_CALLBACK(&Server::GotHeaders), nullptr);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(&Server::GotChunk), nullptr);
  }
  static void GotHeaders(SoupServerMessage* msg, gpointer) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (soup_server_message_get_status(msg) != 0) {
      soup_message_body_set_accumulate(body, FALSE);
      return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    // A declared length is judged before any of the body is read. A chunked body declares none and
    // is measured in GotChunk instead.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > kMaxBodyBytes) {
      g_object_set_data(G_OBJECT(msg), kTooLarge, GINT_TO_POINTER(1));
      soup_message_body_set_accumulate(body, FALSE);
    }
  }
  static void GotChunk(SoupServerMessage* msg, GBytes*, gpointer) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // Sixty-four chunks of 1 MiB reach the bound exactly and pass; the next one marks the request
    // and drops what was kept.
    if (body->length <= kMaxBodyBytes || g_object_get_data(G_OBJECT(msg), kTooLarge)) return;
    g_object_set_data(G_OBJECT(msg), kTooLarge, GINT_TO_POINTER(1));
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_body_truncate(body);
  }

  static gboolean Authorized(SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password,
                             gpointer data) {
    // Reads the owner's credentials without a lock, on the server thread, so they must not change
    // while the server runs.
    auto* owner = static_cast<NetworkProxy*>(data);
    return SameSecret(std::string(user) + ":" + password, owner->user_ + ":" + owner->password_);
  }
  // False exempts a message from the proxy's authentication.
  static gboolean Checked(SoupAuthDomain*, SoupServerMessage* msg, gpointer) { return !InsideTunnel(msg); }

  static void Handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* server = static_cast<Server*>(data);
    // The mark left by GotHeaders or GotChunk becomes a 413 here, before a Call is made.
    if (g_object_get_data(G_OBJECT(msg), kTooLarge)) return Refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
    auto* call = new Call();
    call->server = server;
    call->msg = static_cast<SoupServerMessage*>(g_object_ref(msg));
    call->finished_handler = g_signal_connect_swapped(
        msg, "finished", G_CALLBACK(+[](Call* c) { c->finished = true; }), call);
    const char* method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    // Comparing pointers is enough, as libsoup interns its method names.
    if (method == SOUP_METHOD_CONNECT) {
      // One tunnel deep, and only where the owner ends tunnels.
      if (InsideTunnel(msg) || !server->owner->tunnel_) {
        Refuse(msg, SOUP_STATUS_NOT_IMPLEMENTED);
        // The call never reached the pool, so it is freed here. The message was not paused, so the
        // refusal goes out when this returns.
        Release(call);
        return;
      }
      call->connect = true;
      call->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
      // An IPv6 literal loses its brackets: "[::1]" has five characters, and the three from index
      // 1 give "::1".
      if (!call->host.empty() && call->host.front() == '[') call->host = call->host.substr(1, call->host.size() - 2);
    } else {
      call->request.method = method;
      char* text = g_uri_to_string(uri);
      call->request.url = text;
      g_free(text);
      // Repeated headers stay separate entries in the order they came.
      soup_message_headers_foreach(
          soup_server_message_get_request_headers(msg),
          [](const char* name, const char* value, gpointer r) {
            static_cast<ProxyRequest*>(r)->headers.emplace_back(name, value);
          },
          &call->request);
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      if (body->length > 0) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        call->request.body.assign(data, size);
        g_bytes_unref(bytes);
      }
    }
    // Without the pause libsoup would send a response as soon as this handler returned. After the
    // push the call belongs to the pool thread and must not be touched here.
    soup_server_message_pause(msg);
    HandedOver(call);
    g_thread_pool_push(server->pool, call, nullptr);
  }

  // No request comes in any more (server thread).
  void Close() {
    // Runs twice in a normal stop, once posted by Stop and once at the end of Run, so the
    // disconnect is guarded.
    if (!closed) soup_server_disconnect(soup);
    closed = true;
    std::lock_guard<std::mutex> lock(state_mutex);
    closed_seen = true;
    state_cv.notify_all();
  }

  // The server thread: listens, then serves until Stop.
  void Run() {
    // This also makes the thread the context's owner, so that g_main_context_invoke from another
    // thread queues its work here instead of running it on the caller.
    g_main_context_push_thread_default(context);
    soup = soup_server_new("server-header", nullptr, nullptr);
    if (!owner->user_.empty()) {
      SoupAuthDomain* domain = soup_auth_domain_basic_new("realm", "orvik", "proxy", TRUE, nullptr);
      soup_auth_domain_basic_set_auth_callback(domain, &Server::Authorized, owner, nullptr);
      soup_auth_domain_set_filter(domain, &Server::Checked, nullptr, nullptr);
      soup_auth_domain_add_path(domain, "");
      soup_server_add_auth_domain(soup, domain);
      g_object_unref(domain);
    }
    // The null path makes this the handler for every path.
    soup_server_add_handler(soup, nullptr, &Server::Handle, this, nullptr);
    g_signal_connect(soup, "request-started", G_CALLBACK(&Server::RequestStarted), nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, which is read back from the server's URIs below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    uint16_t port = 0;
    if (soup_server_listen(soup, address, static_cast<SoupServerListenOptions>(0), nullptr)) {
      GSList* uris = soup_server_get_uris(soup);
      if (uris) port = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    g_object_unref(address);
    {
      // Told even when listening failed, with port 0; otherwise Start would wait forever.
      std::lock_guard<std::mutex> lock(state_mutex);
      started_port = port;
      started = true;
    }
    state_cv.notify_all();
    // Returns when Stop quits the loop. Without a port there is nothing to serve and the thread
    // goes straight to its clean-up.
    if (port) g_main_loop_run(loop);
    Close();
    // Answers still queued find the server closed and only let go of their requests.
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_object_unref(soup);
    soup = nullptr;
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
  }
};

// Names match in any case and the first match wins. An absent header and an empty one both give an
// empty string.
std::string ProxyRequest::Header(const std::string& name) const {
  std::string lower = Lower(name);
  for (auto& [k, v] : headers)
    if (Lower(k) == lower) return v;
  return "";
}

NetworkProxy::NetworkProxy(Handler handler, Tunnel tunnel)
    : handler_(std::move(handler)), tunnel_(std::move(tunnel)) {}

NetworkProxy::~NetworkProxy() { Stop(); }

// Takes effect only if called before Start, because Run sets up the authentication once; an empty
// user leaves it off.
void NetworkProxy::RequireCredentials(const std::string& user, const std::string& password) {
  user_ = user;
  password_ = password;
}

// Names a usable address only while the proxy runs; before Start and after Stop the port is 0.
std::string NetworkProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool NetworkProxy::Start() {
  // A second Start fails and leaves the running server as it is.
  if (server_) return false;
  auto server = std::make_unique<Server>();
  server->owner = this;
  server->context = g_main_context_new();
  server->loop = g_main_loop_new(server->context, FALSE);
  // At most kMaxConnections calls are answered at once; further ones wait in the pool's queue.
  server->pool = g_thread_pool_new(&Server::Answer, nullptr, kMaxConnections, FALSE, nullptr);
  Server* raw = server.get();
  server->thread = std::thread([raw] { raw->Run(); });
  {
    std::unique_lock<std::mutex> lock(raw->state_mutex);
    raw->state_cv.wait(lock, [raw] { return raw->started; });
    port_ = raw->started_port;
  }
  // Stored before the port is checked, since Stop does nothing without it and has to clean up a
  // failed start too.
  server_ = std::move(server);
  if (port_ == 0) {
    Stop();
    return false;
  }
  return true;
}

// Blocks until the handler calls under way have returned, so it must not be called from inside
// one: it would wait for itself.
void NetworkProxy::Stop() {
  if (!server_) return;
  Server* server = server_.get();
  if (port_) {
    // The server takes no request any more, then the handler calls under way end (their waits
    // see the owner stopping) and hand their answers back, then the server's thread ends.
    g_main_context_invoke(server->context, [](gpointer data) {
      static_cast<Server*>(data)->Close();
      return G_SOURCE_REMOVE;
    }, server);
    std::unique_lock<std::mutex> lock(server->state_mutex);
    server->state_cv.wait(lock, [server] { return server->closed_seen; });
  }
  // FALSE lets queued calls finish and TRUE waits for them, so each answer is posted to the
  // context before the loop is told to quit.
  g_thread_pool_free(server->pool, FALSE, TRUE);
  server->pool = nullptr;
  g_main_context_invoke(server->context, [](gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, server->loop);
  // Run uses the Server up to its last line, so the thread has to end before the object goes.
  if (server->thread.joinable()) server->thread.join();
  server_.reset();
  port_ = 0;
}

}  // namespace cef_page::webkit
