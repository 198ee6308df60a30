#pragma once
// FakeWiki: a real HTTP or HTTPS server on 127.0.0.1 (a free port) that end-to-end tests point the program at.
//
//   using namespace zw::test;
//   FakeWiki wiki;                                    // HTTP; FakeWiki wiki(FakeWiki::Https{}) for HTTPS with its
//                                                     // own TestPki (wiki.ca_cert() is the root to trust), or
//                                                     // FakeWiki wiki(FakeWiki::Https{chain.chain_pem, chain.leaf_key})
//   wiki.route("GET", "/api/v1/things/a", Reply::json(200, R"({"name":"a"})"));          // canned
//   wiki.route("POST", "/api/v1/things", [](const Request& r) {                          // computed
//     return Reply::json(201, r.body).with_header("X-Seen", r.header("Content-Type"));
//   });
//   wiki.route("GET", "/flaky", {Reply::text(503, "busy"), Reply::json(200, "{}")});     // in turn, last repeats
//   wiki.route("GET", "/old", Reply::redirect(301, "/new"));
//   wiki.route("GET", "/gone", Reply::hang_up());      // closes the connection without any reply
//   auto gate = std::make_shared<Gate>();
//   wiki.route("GET", "/slow", Reply::json(200, "{}").held(gate));  // waits for gate->release() (or 10 s)
//   wiki.fallback(Reply::text(404, "no"));             // everything unrouted (default: 404 "fake wiki: no route ...")
//   ... CliRun(home).wiki(wiki).run({...}) ...
//   auto reqs = wiki.requests();                       // in arrival order: method, target, path, headers, body
//
// Routes match the method and the decoded path exactly (the query is not part of it); a HEAD request without a
// HEAD route takes the GET route. Declaring a route again replaces it. Connections stay alive for any number of
// requests. All methods are safe to call from any thread while the server runs. Request bodies are recorded as
// sent (multipart and Content-Encoding bodies are not unpacked).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zw::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Request {
  std::string method;
  std::string target;   // the raw request target as sent: path and query, still percent-encoded
  std::string path;     // the decoded path (what routes match)
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // names as sent, ordered by name (case-insensitively)
  std::string body;
  int remote_port = 0;  // the client's port: equal on requests that shared one kept-alive connection

  bool has_header(std::string_view name) const;
  std::string header(std::string_view name) const;  // the first value, "" when absent; name case-insensitive
  std::vector<std::string> header_values(std::string_view name) const;
  std::string query() const;  // the raw text after "?", "" when there is none
};

// Holds replies back until released (for ever after) or until each held reply's own time limit.
class Gate {
 public:
  void release();
  bool released() const;
  size_t holding() const;  // replies waiting right now
  // Waits until at least n replies are being held; false after `limit`.
  bool wait_holding(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Used by the server: returns once released or at `until`.
  void hold(std::chrono::steady_clock::time_point until);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool released_ = false;
  size_t holding_ = 0;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  bool hang_up_ = false;          // close the connection without sending anything
  std::shared_ptr<Gate> gate_;    // hold the reply until the gate opens
  std::chrono::milliseconds hold_limit_{10000};
  std::optional<size_t> declared_length_;  // cut(): the Content-Length sent before the body stops
  std::filesystem::path file_;             // from_file(): the body is streamed from this file

  static Reply json(int status, std::string body);  // Content-Type: application/json
  static Reply text(int status, std::string body);  // Content-Type: text/plain; charset=utf-8
  static Reply bytes(int status, std::string body, std::string content_type = "application/octet-stream");
  static Reply empty(int status);                   // no body, no Content-Type
  static Reply redirect(int status, std::string location);
  static Reply hang_up();
  // Declares `declared_length` bytes, sends `body` (shorter) and closes the connection.
  static Reply cut(int status, std::string body, size_t declared_length);
  // The body is read from `file` piece by piece as it is sent (large bodies, flat memory).
  static Reply from_file(int status, std::filesystem::path file, std::string content_type = "application/zip");

  Reply& with_header(std::string name, std::string value);  // added; a name may repeat
  // Holds this reply until `gate` is released or `limit` has passed, then sends it (or hangs up).
  Reply& held(std::shared_ptr<Gate> gate, std::chrono::milliseconds limit = std::chrono::seconds(10));
};

using Handler = std::function<Reply(const Request&)>;

class FakeWiki {
 public:
  // HTTPS. Without files, the server makes its own TestPki and serves its chain; ca_cert() is then its root.
  struct Https {
    std::filesystem::path chain_pem;  // leaf first, then intermediates
    std::filesystem::path key_pem;
  };

  FakeWiki();                     // HTTP
  explicit FakeWiki(Https tls);   // HTTPS
  ~FakeWiki();
  FakeWiki(const FakeWiki&) = delete;
  FakeWiki& operator=(const FakeWiki&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing slash).
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  int port() const;
  bool https() const;
  // The root certificate to trust when the server made its own; empty otherwise.
  std::filesystem::path ca_cert() const;

  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, std::initializer_list<Reply> replies);
  void fallback(Reply reply);
  void fallback(Handler handler);

  std::vector<Request> requests() const;
  size_t request_count() const;
  std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
  // Waits until at least n requests have arrived; false after `limit`.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  void clear_requests();
  // Off: requests are still recorded and handlers still see their bodies, but the recorded copies
  // keep none (long runs of large uploads in benchmarks).
  void keep_request_bodies(bool keep);
  // The most requests whose method is `method` and whose decoded path begins with `path_prefix` that
  // were being handled at one time (their replies not yet handed to the server), over the whole run.
  size_t max_in_flight(std::string_view method, std::string_view path_prefix) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zw::test
