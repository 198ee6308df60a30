#include "fake_wiki.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "test_pki.h"

namespace zw::test {

namespace {

// Sizes are compared first because a string_view need not end in a null byte, and strncasecmp must
// not read past either one.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// httplib adds these to the request's headers itself; the client never sent them.
constexpr std::string_view kServerAdded[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
// httplib would unpack multipart and compressed request bodies before a handler sees them, and compress
// replies when the client accepts it. These headers are moved aside before the body is read and put back
// when the request is recorded, so bodies stay as sent both ways.
constexpr std::string_view kStashPrefix = "X-Fakewiki-Stashed-";

int port_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  // Other socket families give -1, which equals no real port.
  return -1;
}

// Shuts down (`how`) this process's accepted connections on `local_port` (from `remote_port` only, when >= 0).
// httplib gives handlers no socket, but the connection is ours: it is found by its two ports.
void shutdown_connections(int local_port, int remote_port, int how) {
  // Lists this process's open descriptors through Linux's /proc. Matching sockets are shut down
  // but not closed, since httplib still owns the descriptors and closes them itself.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor of this directory listing.
    if (end == e->d_name || *end != '\0' || fd == dirfd(d)) continue;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    // Only the server's side of a connection has the server's port as its local port. A client in
    // this same process has it as the peer port and is left alone.
    if (port_of(local) != local_port) continue;
    // The listening socket has the same local port but no peer, so getpeername fails and it is
    // skipped.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (remote_port >= 0 && port_of(peer) != remote_port) continue;
    ::shutdown(static_cast<int>(fd), how);
  }
  closedir(d);
}

// Set on a worker thread between routing a request and writing its reply.
thread_local bool t_in_flight = false;

// A route answers either with its handler or with its list of replies; pick() looks at the list
// only when no handler is set, and the list must then hold at least one reply.
struct Route {
  std::vector<Reply> replies;  // in turn; the last one repeats
  size_t next = 0;
  Handler handler;
};

std::shared_ptr<Route> canned(std::vector<Reply> replies) {
  auto r = std::make_shared<Route>();
  r->replies = std::move(replies);
  return r;
}

std::shared_ptr<Route> computed(Handler h) {
  auto r = std::make_shared<Route>();
  r->handler = std::move(h);
  return r;
}

}  // namespace

// ---- Request ----

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); });
}

// Gives the first match, or an empty string. An absent header and an empty one look the same here;
// has_header tells them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Request::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

// Everything after the first '?', still encoded as sent: "/a?x=1?y" gives "x=1?y". No '?' gives an
// empty string.
std::string Request::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// ---- Gate ----

void Gate::release() {
  std::lock_guard lock(mu_);
  // A gate stays open once released, so replies that reach it later pass straight through.
  released_ = true;
  cv_.notify_all();
}

bool Gate::released() const {
  std::lock_guard lock(mu_);
  return released_;
}

size_t Gate::holding() const {
  std::lock_guard lock(mu_);
  return holding_;
}

// Counts the replies waiting right now, not those that have ever waited. Returns false if fewer
// than n are held when the limit runs out.
bool Gate::wait_holding(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return holding_ >= n; });
}

// Called on a server worker thread. The count goes up before the wait and wakes wait_holding();
// the wait ends on release or at `until`, so a gate that is not released cannot hold a worker
// forever.
void Gate::hold(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  ++holding_;
  cv_.notify_all();
  cv_.wait_until(lock, until, [&] { return released_; });
  --holding_;
  cv_.notify_all();
}

// ---- Reply ----

Reply Reply::json(int status, std::string body) {
  return bytes(status, std::move(body), "application/json");
}

Reply Reply::text(int status, std::string body) {
  return bytes(status, std::move(body), "text/plain; charset=utf-8");
}

Reply Reply::bytes(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// handle() cuts the connection for this reply instead of answering.
Reply Reply::hang_up() {
  Reply r;
  r.hang_up_ = true;
  return r;
}

// Announces declared_length but sends only body. With 10 bytes of body and 100 declared, the
// client gets 10 bytes and then a closed connection.
Reply Reply::cut(int status, std::string body, size_t declared_length) {
  Reply r = bytes(status, std::move(body), "application/zip");
  r.declared_length_ = declared_length;
  return r;
}

// Only the path is stored. The file is opened and measured when the reply is served, so it must
// exist by then.
Reply Reply::from_file(int status, std::filesystem::path file, std::string content_type) {
  Reply r = bytes(status, "", std::move(content_type));
  r.file_ = std::move(file);
  return r;
}

// Adds without replacing, so a name can be sent more than once.
Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Several replies may share one gate. The limit runs from the moment the reply starts waiting, not
// from this call.
Reply& Reply::held(std::shared_ptr<Gate> gate, std::chrono::milliseconds limit) {
  gate_ = std::move(gate);
  hold_limit_ = limit;
  return *this;
}

// ---- FakeWiki ----

struct FakeWiki::Impl {
  // Set only when the server makes its own certificates; ca_cert() then points into it.
  std::unique_ptr<TestPki> pki;
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  int port = -1;
  std::thread thread;

  // Guards the mutable state below. The fields above are set up before the constructor returns.
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Route>> routes;
  std::shared_ptr<Route> fallback;
  std::vector<Request> requests;
  bool keep_bodies = true;
  bool stopping = false;
  std::vector<std::shared_ptr<Gate>> gates;  // gates a reply waited on: opened when the server stops
  int in_flight = 0;                          // requests routed whose reply is not yet written
  // Each handled request as it starts (+1) and ends (-1), for the in-flight maxima.
  std::vector<std::pair<int, std::string>> flight_events;
  std::condition_variable idle;

  void start();
  void stop();
  Request record(const httplib::Request& req);
  Reply pick(const Request& req);
  void handle(const httplib::Request& req, httplib::Response& res);
};

void FakeWiki::Impl::start() {
  // A hung-up connection makes the server's own write fail; that must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  // Set before the server thread exists, so no lock is needed, and pick() can rely on a fallback
  // being there.
  fallback = computed([](const Request& r) {
    return Reply::text(404, "fake wiki: no route for " + r.method + " " + r.path + "\n");
  });
  // Enough workers for parallel clients and held replies at once.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Set high so that the server does not close a reused connection after a fixed number of
  // requests.
  server->set_keep_alive_max_count(1000000);
  // Headers and body go out in separate writes: without this, Nagle and delayed ACKs cost 40 ms a request.
  server->set_tcp_nodelay(true);
  server->set_pre_routing_handler([this](const httplib::Request& creq, httplib::Response&) {
    {
      // Counted before routing, so stop() also waits for a request whose handler has not started
      // yet.
      std::lock_guard lock(mu);
      ++in_flight;
    }
    t_in_flight = true;
    // The Request object is httplib's own mutable local; only its header set and ranges are adjusted here.
    auto& req = const_cast<httplib::Request&>(creq);
    // Headers are gathered here and inserted after the loop, so the loop does not walk a container
    // that is growing.
    std::vector<std::pair<std::string, std::string>> moved;
    for (auto it = req.headers.begin(); it != req.headers.end();) {
      // For example, "Accept-Encoding: gzip" becomes "X-Fakewiki-Stashed-Accept-Encoding: gzip",
      // which httplib does not act on. record() removes the prefix again.
      bool stash = iequals(it->first, "Content-Encoding") || iequals(it->first, "Accept-Encoding") ||
                   (iequals(it->first, "Content-Type") && it->second.rfind("multipart/form-data", 0) == 0);
      if (stash) {
        moved.emplace_back(std::string(kStashPrefix) + it->first, it->second);
        it = req.headers.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& kv : moved) req.headers.emplace(std::move(kv.first), std::move(kv.second));
    // A Range header must reach the test's handler untouched, not be applied to its reply by httplib.
    req.ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // httplib logs each exchange after its reply is written, on the same worker thread.
  server->set_logger([this](const httplib::Request&, const httplib::Response&) {
    // An exchange that httplib logs without having passed the pre-routing hook was not counted, so
    // it must not lower the count.
    if (!t_in_flight) return;
    t_in_flight = false;
    std::lock_guard lock(mu);
    --in_flight;
    idle.notify_all();
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // Any decoded path, line feeds included.
  const std::string all = R"([\s\S]*)";
  // httplib also sends HEAD requests to the Get handlers.
  server->Get(all, handler);
  server->Post(all, handler);
  server->Put(all, handler);
  server->Patch(all, handler);
  server->Delete(all, handler);
  server->Options(all, handler);

  // Binding happens before the thread starts, so the port is known and base_url() is valid once
  // the constructor returns.
  port = server->bind_to_any_port("127.0.0.1");
  if (port < 0) throw std::runtime_error("FakeWiki: cannot bind 127.0.0.1");
  // The raw pointer stays valid because stop() joins the thread before Impl is destroyed.
  httplib::Server* s = server.get();
  thread = std::thread([s] { s->listen_after_bind(); });
  // httplib has no wait-until-ready; the socket already listens, this only waits for the accept loop.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server->is_running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void FakeWiki::Impl::stop() {
  // Setting stopping and taking the gates under one lock leaves no gap: a reply has either
  // registered its gate and is released below, or sees stopping and does not wait.
  std::vector<std::shared_ptr<Gate>> open;
  {
    std::lock_guard lock(mu);
    stopping = true;
    open.swap(gates);
  }
  for (auto& g : open) g->release();
  server->stop();
  // Replies being written (a just released one) go out first; then workers idle on kept-alive connections,
  // which would wait out the keep-alive timeout, are ended at once.
  {
    std::unique_lock lock(mu);
    // The five seconds bound the wait, so a handler that does not return cannot block this step
    // for good.
    idle.wait_for(lock, std::chrono::seconds(5), [&] { return in_flight == 0; });
  }
  shutdown_connections(port, -1, SHUT_RDWR);
  if (thread.joinable()) thread.join();
}

Request FakeWiki::Impl::record(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.target = req.target;
  r.path = req.path;
  r.version = req.version;
  r.body = req.body;
  r.remote_port = req.remote_port;
  for (const auto& [k, v] : req.headers) {
    // These names are compared exactly, in the spelling httplib uses.
    if (std::any_of(std::begin(kServerAdded), std::end(kServerAdded), [&](auto n) { return k == n; })) continue;
    if (k.size() > kStashPrefix.size() && iequals(std::string_view(k).substr(0, kStashPrefix.size()), kStashPrefix)) {
      r.headers.emplace_back(k.substr(kStashPrefix.size()), v);
    } else {
      r.headers.emplace_back(k, v);
    }
  }
  // Sorting by name gives tests a fixed order, whatever order httplib's container yields. Being
  // stable, it keeps repeated headers in their relative order.
  std::stable_sort(r.headers.begin(), r.headers.end(),
                   [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
  return r;
}

Reply FakeWiki::Impl::pick(const Request& req) {
  // The handler is copied under the lock and called after it is released. It may therefore call
  // requests() or route() on this wiki, which would deadlock if mu were still held.
  Handler h;
  {
    std::lock_guard lock(mu);
    auto it = routes.find({req.method, req.path});
    // HEAD uses its own route if there is one, then the GET route for the same path. The query is
    // not part of the key, so "/a?x=1" matches "/a".
    if (it == routes.end() && req.method == "HEAD") it = routes.find({"GET", req.path});
    Route& route = it != routes.end() ? *it->second : *fallback;
    if (!route.handler) {
      // With three replies the calls get 0, 1, 2, 2, 2 and so on: next keeps counting while the
      // index stops at the last reply.
      size_t i = std::min(route.next, route.replies.size() - 1);
      ++route.next;
      return route.replies[i];
    }
    h = route.handler;
  }
  return h(req);
}

void FakeWiki::Impl::handle(const httplib::Request& hreq, httplib::Response& res) {
  Request req = record(hreq);
  {
    std::lock_guard lock(mu);
    if (keep_bodies) {
      requests.push_back(req);
    } else {
      // The body is set aside while the request is copied into the record, then put back, so
      // handlers still see it when the record does not keep it.
      std::string body = std::exchange(req.body, std::string());
      requests.push_back(req);
      req.body = std::move(body);
    }
  }
  // Sent before the reply is picked, so a test can wait for a request whose reply is still held at
  // a gate.
  arrived.notify_all();

  const std::string flight_key = req.method + " " + req.path;
  {
    std::lock_guard lock(mu);
    flight_events.emplace_back(1, flight_key);
  }
  // The destructor logs the end on each way out of handle(), including an exception from a test's
  // handler. A body sent by a content provider is written after that point, so it is not part of
  // the measured flight.
  struct FlightEnd {
    Impl* impl;
    const std::string& key;
    ~FlightEnd() {
      std::lock_guard lock(impl->mu);
      impl->flight_events.emplace_back(-1, key);
    }
  } flight_end{this, flight_key};

  Reply reply = pick(req);
  if (reply.gate_) {
    bool wait = false;
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        // Registered so that stop() can open it; otherwise shutdown would have to wait for the
        // hold limit.
        gates.push_back(reply.gate_);
        wait = true;
      }
    }
    if (wait) reply.gate_->hold(std::chrono::steady_clock::now() + reply.hold_limit_);
  }
  if (reply.hang_up_) {
    shutdown_connections(port, hreq.remote_port, SHUT_RDWR);
    // httplib still tries to write a response after this returns, but the connection is already
    // shut, so the client does not see this status.
    res.status = 500;
    return;
  }
  res.status = reply.status;
  if (!reply.file_.empty()) {
    std::string type = "application/octet-stream";
    for (const auto& [k, v] : reply.headers) {
      // The type goes to set_content_provider, which sets the header itself; copying it as well
      // would send it twice.
      if (k == "Content-Type") type = v;
      else res.headers.emplace(k, v);
    }
    // Shared because httplib calls the provider after handle() has returned, when locals are gone.
    auto in = std::make_shared<std::ifstream>(reply.file_, std::ios::binary);
    std::error_code ec;
    const auto size = static_cast<size_t>(std::filesystem::file_size(reply.file_, ec));
    // A file whose size cannot be read is sent as an empty body. Otherwise httplib calls again
    // with a growing offset until all is sent, at most 1 MiB a time: 2.5 MiB goes out as 1, 1 and
    // 0.5.
    res.set_content_provider(ec ? 0 : size, type, [in](size_t offset, size_t length, httplib::DataSink& sink) {
      std::vector<char> buf(std::min<size_t>(length, 1 << 20));
      in->seekg(static_cast<std::streamoff>(offset));
      in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      const auto got = in->gcount();
      // Nothing read before the announced size is reached, as when the file shrank: false makes
      // httplib give up the reply.
      if (got <= 0) return false;
      sink.write(buf.data(), static_cast<size_t>(got));
      return true;
    });
    return;
  }
  if (reply.declared_length_) {
    std::string type = "application/octet-stream";
    for (const auto& [k, v] : reply.headers) {
      if (k == "Content-Type") type = v;
      else res.headers.emplace(k, v);
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    res.set_content_provider(*reply.declared_length_, type, [body](size_t offset, size_t, httplib::DataSink& sink) {
      // With 10 bytes of body and 100 declared, the first call writes all 10 at offset 0 and the
      // second, at offset 10, returns false.
      if (offset < body->size()) {
        sink.write(body->data() + offset, body->size() - offset);
        return true;
      }
      return false;  // the rest never comes: the server closes the connection
    });
    return;
  }
  for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
  res.body = std::move(reply.body);
}

FakeWiki::FakeWiki() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->start();
}

FakeWiki::FakeWiki(Https tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = true;
  // An empty chain path asks for a generated PKI, and both paths then come from it. Otherwise the
  // caller's files are used and ca_cert() stays empty.
  if (tls.chain_pem.empty()) {
    impl_->pki = std::make_unique<TestPki>();
    tls.chain_pem = impl_->pki->chain().chain_pem;
    tls.key_pem = impl_->pki->chain().leaf_key;
  }
  std::string chain = tls.chain_pem.string();
  std::string key = tls.key_pem.string();
  // The chain file carries the intermediate, so clients that trust only the root can verify the leaf.
  impl_->server = std::make_unique<httplib::SSLServer>([chain, key](SSL_CTX& ctx) {
    return SSL_CTX_use_certificate_chain_file(&ctx, chain.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  // The SSLServer constructor does not throw when the setup callback fails; is_valid() is where a
  // bad or mismatched certificate and key show up.
  if (!impl_->server->is_valid()) throw std::runtime_error("FakeWiki: cannot load " + chain + " / " + key);
  impl_->start();
}

// The thread must be joined before Impl goes away, since destroying a joinable std::thread ends
// the process.
FakeWiki::~FakeWiki() { impl_->stop(); }

std::string FakeWiki::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeWiki::port() const { return impl_->port; }
bool FakeWiki::https() const { return impl_->tls; }
std::filesystem::path FakeWiki::ca_cert() const { return impl_->pki ? impl_->pki->ca_cert() : std::filesystem::path(); }

void FakeWiki::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  // Setting a route again replaces it whole, so its sequence of replies starts over.
  impl_->routes[{std::move(method), std::move(path)}] = canned({std::move(reply)});
}

void FakeWiki::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = computed(std::move(handler));
}

void FakeWiki::route(std::string method, std::string path, std::initializer_list<Reply> replies) {
  // pick() computes replies.size() - 1, which would wrap around for an empty list.
  if (replies.size() == 0) throw std::invalid_argument("FakeWiki::route: no replies");
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = canned(std::vector<Reply>(replies));
}

void FakeWiki::fallback(Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = canned({std::move(reply)});
}

void FakeWiki::fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = computed(std::move(handler));
}

std::vector<Request> FakeWiki::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, so the caller can read it while new requests arrive.
  return impl_->requests;
}

size_t FakeWiki::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

std::vector<Request> FakeWiki::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->requests) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeWiki::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Counts the recorded requests, so clear_requests() starts the count again from zero.
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= n; });
}

void FakeWiki::clear_requests() {
  std::lock_guard lock(impl_->mu);
  // The flight events stay, so max_in_flight() still covers requests cleared here.
  impl_->requests.clear();
}

void FakeWiki::keep_request_bodies(bool keep) {
  std::lock_guard lock(impl_->mu);
  // Affects requests recorded from now on; bodies already kept stay.
  impl_->keep_bodies = keep;
}

size_t FakeWiki::max_in_flight(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard lock(impl_->mu);
  const std::string prefix = std::string(method) + " " + std::string(path_prefix);
  long now = 0, most = 0;
  // Replays starts and ends in order. Events +1, +1, -1, +1 give 1, 2, 1, 2, so the result is 2.
  // Each end follows its own start under the same key, so the running count does not drop below
  // zero.
  for (const auto& [delta, key] : impl_->flight_events) {
    // A prefix match on "METHOD path": "GET /pkg" also covers "GET /pkg/a" and "GET /pkgs".
    if (key.rfind(prefix, 0) != 0) continue;
    now += delta;
    most = std::max(most, now);
  }
  return static_cast<size_t>(most);
}

}  // namespace zw::test
