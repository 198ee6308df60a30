#pragma once
// The URL guard: one parsed URL (a libcurl CURLU) per request, checked for its origin and path
// segments and then sent as it stands; the host rules that decide where the token may go.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "support/error.h"

typedef struct Curl_URL CURLU;

namespace zw {

// (scheme, lower-case host, port with the scheme's default filled in).
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const Origin&) const = default;
};

// A parsed URL, owning its CURLU.
class ParsedUrl {
 public:
  ParsedUrl() = default;
  ParsedUrl(const ParsedUrl& other);
  ParsedUrl& operator=(const ParsedUrl& other);
  ParsedUrl(ParsedUrl&&) noexcept = default;
  ParsedUrl& operator=(ParsedUrl&&) noexcept = default;
  ~ParsedUrl();

  CURLU* handle() const { return handle_.get(); }
  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }      // lower case; IPv6 in brackets
  // The port written in the URL, when there is one.
  const std::optional<long>& explicit_port() const { return explicit_port_; }
  long port() const { return port_; }  // with the scheme's default filled in
  // Scheme, host and port; nothing for schemes without an origin.
  std::optional<Origin> origin() const;
  // The URL as libcurl will send it.
  std::string text() const;
  // The URL without user name, query and fragment, for messages.
  std::string display() const;

 private:
  friend Result<ParsedUrl> parse_curl_url(std::string_view text, bool check_segments);
  friend Result<ParsedUrl> resolve_redirect(const ParsedUrl& from, std::string_view location);
  void fill();
  struct Free {
    void operator()(CURLU* u) const;
  };
  std::unique_ptr<CURLU, Free> handle_;
  std::string scheme_, host_;
  std::optional<long> explicit_port_;
  long port_ = 0;
};

// The text made WHATWG-like before parsing: tab, CR and LF removed; space, C0 controls, DEL,
// '"', '<', '>', '`' and bytes 0x80 and up percent-encoded ('{' and '}' too in the path); a
// backslash in the path becomes "/". A backslash or a user name in the authority is refused
// (with the message naming `shown`).
Result<std::string> whatwg_clean(std::string_view text, std::string_view shown);

// Parses a cleaned text. With `check_segments`, "." path segments are dropped and a ".." segment
// (also percent-encoded, any case) is refused naming `shown`.
Result<ParsedUrl> parse_curl_url(std::string_view text, bool check_segments);

// Resolves a Location value against the URL that answered with it.
Result<ParsedUrl> resolve_redirect(const ParsedUrl& from, std::string_view location);

// The guard result: the text as built (for messages) and the one parsed URL that is sent.
struct BuiltUrl {
  std::string text;
  ParsedUrl url;
};

// Joins `path` to `base` and refuses anything outside the base's origin. Nothing is sent here.
Result<BuiltUrl> build_url(std::string_view base, std::string_view path);

// Parses an absolute URL from outside (a presigned address) with the same cleaning; no origin rule.
Result<ParsedUrl> parse_absolute_url(std::string_view text);

// The lower-case host of a URL (IPv4 dotted, IPv6 in brackets), or "" when it is not a URL or
// has no host. Needs no library: client construction uses it before anything is loaded.
std::string url_host(std::string_view text);

// An address as a message shows it: without user name, password, query or fragment. Text without a
// scheme is returned as it is. Needs no library.
std::string address_for_messages(std::string_view text);

// Where a path segment's value came from: typed by the user, or taken from a reply.
enum class SegmentSource { typed, reply };

// A value that stands as one path segment (a name, id, key, owner or slug on its own), percent-
// encoded. "." and ".." are refused before anything is sent, since they would move the request to
// another resource; so is an empty value when `method` is DELETE (a delete never reaches a
// collection) and an empty value taken from a reply in any method (the reply named no resource).
Result<std::string> path_segment(std::string_view value, std::string_view method,
                                 SegmentSource source = SegmentSource::typed);

// A "/"-separated path (a repository file path) as request path text: each segment percent-
// encoded on its own, joined by "/". A "." segment is dropped and a ".." segment is refused, as
// the URL guard would. A DELETE whose path ends at a folder or at nothing (empty, ".", a trailing
// "/" or "/.") is refused too: a delete never reaches a collection. Refusals name `path` and say
// nothing was sent.
Result<std::string> path_segments(std::string_view path, std::string_view method);

// localhost, 127.0.0.0/8 and ::1 (bracketed or not).
bool is_loopback_host(std::string_view host);

// Whether the token may go to `host` (lower case). The list variables are read from `env`.
bool is_trusted_registry_host(std::string_view host);
bool is_trusted_registry_host(std::string_view host, const env::Lookup& env);

// Whether `host` is the service's domain or one of its subdomains.
bool is_service_domain_host(std::string_view host);

// Whether the text begins with "http://" in any ASCII case.
bool starts_with_plain_http(std::string_view text);

// A redirect about to be followed: the URL to request next and the URLs already requested
// (the original first).
struct RedirectAttempt {
  std::string next;
  std::vector<std::string> previous;
};
// The same-origin connection's rule: follow only on the first URL's origin, while the chain
// holds at most 9 URLs.
bool same_origin_redirect_policy(const RedirectAttempt& attempt);
bool same_origin_follows(const Origin& first, const std::optional<Origin>& next, std::size_t chain_length);

}  // namespace zw
