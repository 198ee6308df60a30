#pragma once
// ApiClient: the wiki's base address, the token (when the host rules allow one) and three
// connections that differ only in how they treat redirects. Every request of every command goes
// through its operations.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_path.h"
#include "client/credentials.h"
#include "client/http.h"
#include "client/url.h"
#include "config/config.h"
#include "support/error.h"
#include "support/json.h"

namespace zw {

// An optional bound on one request's whole exchange, redirects included; none by default.
using TimeLimit = std::optional<std::chrono::milliseconds>;

enum class RedirectPolicy {
  standard,     // follows up to 10 redirects, then fails with "too many redirects"
  same_origin,  // follows at most 9 same-origin redirects; the next 3xx comes back as the reply
  none,         // every 3xx comes back as the reply
  // as standard, but a redirect to plain http off this machine is not followed: it comes back
  // as the reply (for downloads that must stay on https)
  standard_https,
};

class Transport;

// One connection: the shared transport (handles, connections, TLS settings, default headers)
// and its redirect policy.
class HttpConnection {
 public:
  HttpConnection() = default;
  HttpConnection(std::shared_ptr<Transport> transport, RedirectPolicy policy)
      : transport_(std::move(transport)), policy_(policy) {}
  RedirectPolicy policy() const { return policy_; }
  Transport* transport() const { return transport_.get(); }

 private:
  std::shared_ptr<Transport> transport_;
  RedirectPolicy policy_ = RedirectPolicy::standard;
};

// The settings every connection of a client shares.
struct ConnectionSettings {
  bool insecure = false;
  HeaderList default_headers;  // X-Zorv-Host, X-Zorv-Run, User-Agent
};

// Builds one connection's settings: insecure when asked or when ZORV_WIKI_INSECURE is "true"/"1".
ConnectionSettings build_http_client(bool insecure);
ConnectionSettings build_http_client(bool insecure, const env::Lookup& env);

inline bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// Added to the context of a failed write whose request went out whole: the wiki may have acted on
// it, so the advice is to check, not to send it again.
inline constexpr std::string_view kWriteSentNote = "the write was sent in full and may have landed";
// The context link that names the command showing whether such a write landed.
inline constexpr std::string_view kWriteCheckLead = "check whether it landed with: ";

struct JsonReply {
  std::uint16_t status = 0;
  Json body;
};

// A failed write that may have landed gets the command that shows whether it did.
Result<JsonReply> with_write_check(Result<JsonReply> sent, std::string_view check);

struct BytesReply {
  std::uint16_t status = 0;
  ReplyHeaders headers;
  std::string body;
};

struct TextReply {
  std::uint16_t status = 0;
  std::string text;
};

struct ResponseHead {
  std::uint16_t status = 0;
  ReplyHeaders headers;
};

// Receives a reply as it arrives: the head once, then the body in pieces. An error stops the
// transfer and is returned by the operation.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Result<void> head(const ResponseHead& head) = 0;
  virtual Result<void> chunk(std::string_view bytes) = 0;
};

// A multipart/form-data body written by the program.
struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};
struct MultipartForm {
  std::vector<MultipartPart> parts;
  std::string boundary;  // make_multipart_form picks a fresh random one
  std::string content_type() const;  // "multipart/form-data; boundary=..."
  std::string body() const;
};
MultipartForm make_multipart_form(std::vector<MultipartPart> parts);

// What the client reads from outside: credentials and lists from the environment, and where its
// warnings go (standard error by default).
struct ClientEnvironment {
  CredentialSources credentials;
  std::function<void(std::string_view)> warn;
  // Off for side requests (telemetry), so they never use up the one missing-echo warning
  // that belongs to the command's own requests.
  bool check_priority_echo = true;
};

class ApiClient {
 public:
  ApiClient();
  ~ApiClient();
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  const HttpConnection& http() const { return http_; }
  const HttpConnection& http_same_origin() const { return http_same_origin_; }
  const HttpConnection& http_no_redirect() const { return http_no_redirect_; }

  // Status and JSON value for any status; only a refused URL, a transport failure or an
  // unreadable body is an error.
  Result<JsonReply> request(std::string_view method, ApiPath path, const std::optional<Json>& body = {},
                            TimeLimit limit = {}) const;
  Result<JsonReply> get_json(ApiPath path, TimeLimit limit = {}) const;
  Result<JsonReply> post_json(ApiPath path, const Json& body, TimeLimit limit = {}) const;
  Result<JsonReply> put_json(ApiPath path, const Json& body, TimeLimit limit = {}) const;
  Result<JsonReply> patch_json(ApiPath path, const Json& body, TimeLimit limit = {}) const;
  Result<JsonReply> delete_json(ApiPath path, TimeLimit limit = {}) const;
  // Upper-cases the name and checks it is an HTTP token; "invalid HTTP method" otherwise.
  Result<JsonReply> request_by_method_name(std::string_view method, ApiPath path,
                                           const std::optional<Json>& body = {}, TimeLimit limit = {}) const;

  // The JSON value of a 2xx reply; an ApiError for any other status.
  Result<Json> request_ok(std::string_view method, ApiPath path, const std::optional<Json>& body = {},
                          TimeLimit limit = {}) const;
  Result<Json> get_ok(ApiPath path, TimeLimit limit = {}) const;
  Result<Json> put_ok(ApiPath path, const Json& body, TimeLimit limit = {}) const;
  Result<Json> delete_ok(ApiPath path, TimeLimit limit = {}) const;

  Result<JsonReply> post_raw(ApiPath path, const MultipartForm& form, TimeLimit limit = {}) const;
  Result<JsonReply> put_bytes(ApiPath path, std::string_view bytes, TimeLimit limit = {}) const;
  Result<BytesReply> get_bytes(ApiPath path, TimeLimit limit = {}) const;
  Result<BytesReply> get_bytes_if_changed(ApiPath path, const std::optional<std::string>& etag,
                                          TimeLimit limit = {}) const;
  // With `max_body_bytes`, a body past that size stops the transfer: "the reply is larger than
  // {n} MiB" under "reading bytes from {url}".
  Result<BytesReply> get_bytes_via(bool follow_redirects, ApiPath path, TimeLimit limit = {},
                                   std::optional<std::uint64_t> max_body_bytes = std::nullopt) const;
  // get_bytes whose redirects stay on https (loopback excepted); one that would not comes back as
  // the reply, its Location unfollowed.
  Result<BytesReply> get_bytes_https_redirects(ApiPath path, TimeLimit limit = {}) const;
  // Streams the reply into `sink`; returns its head once the body has been delivered. With an
  // `etag` (sent only when header-safe) the request carries If-None-Match.
  Result<ResponseHead> get_response(ApiPath path, ResponseSink& sink, TimeLimit limit = {},
                                    const std::optional<std::string>& etag = {}) const;
  // PUT to an upload address the wiki handed out: no URL guard and no credentials; it must be
  // https (plain http only on a loopback host).
  Result<TextReply> put_presigned(std::string_view url, std::string_view content_type, std::string_view bytes,
                                  TimeLimit limit = {}) const;
  // POST to another service of the maker; the token goes as X-Api-Key only to a trusted host.
  Result<JsonReply> post_json_to_service(std::string_view service_base, ApiPath path, const Json& body,
                                         TimeLimit limit = {}) const;

 private:
  friend Result<ApiClient> build_api_client(const Config& config, const ClientEnvironment& environment);
  friend HeaderList json_headers(const ApiClient& client);
  friend HeaderList auth_headers(const ApiClient& client);
  friend void check_build_priority_echo(const ApiClient& client, std::uint16_t status, const ReplyHeaders& headers);

  std::string base_url_;
  std::optional<std::string> token_;
  std::string token_host_;  // the host the token decision was made for
  HttpConnection http_;
  HttpConnection http_same_origin_;
  HttpConnection http_no_redirect_;
  env::Lookup env_;
  std::function<void(std::string_view)> warn_;
  bool check_priority_echo_ = true;
};

Result<ApiClient> build_api_client(const Config& config);
Result<ApiClient> build_api_client(const Config& config, const ClientEnvironment& environment);

// Whether the token may travel as X-Api-Key to another service of the maker: a trusted host, and
// plain http only to this machine.
bool may_send_service_key(std::string_view service_base, const env::Lookup& env);

HeaderList json_headers(const ApiClient& client);
HeaderList auth_headers(const ApiClient& client);
void apply_admin_override_header(HeaderList& headers);
// Warns once per process when a background-priority run's write was not confirmed.
void check_build_priority_echo(const ApiClient& client, std::uint16_t status, const ReplyHeaders& headers);

}  // namespace zw
