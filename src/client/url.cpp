/*
 * Joins, cleans and parses URL text through curl's URL API and decides whether a request or a
 * redirect stays on the configured origin. build_url appends a path to the base, passes it through
 * whatwg_clean and parse_curl_url, and refuses the result unless its origin equals the base's,
 * which is cached per thread. Redirects are resolved against the URL that answered and compared
 * with the origin of the first request. url_host reads a host by itself, without curl, and the
 * predicates after it compare host names as exact text. The last functions encode values into path
 * segments that cannot climb out of their place.
 */
#include "client/url.h"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

#include "client/deployment.h"
#include "platform/curl.h"
#include "platform/unicode.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Folds only A to Z and ignores the locale; bytes of UTF-8 sequences pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only `text` is folded, so `prefix` must be given in lower case or it can never match.
bool istarts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Also serves as the test for a known scheme: origin() and url_host() look at whether any port
// comes back.
std::optional<long> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Length of "scheme://" at the start of `text`, or 0.
std::size_t authority_start(std::string_view text) {
  if (text.empty() || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) return 0;
  std::size_t i = 1;
  while (i < text.size()) {
    char c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
        c == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (text.substr(i, 3) == "://") return i + 3;
  return 0;
}

void encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// "." or its percent-encoded form.
bool is_single_dot(std::string_view seg) { return seg == "." || lower(seg) == "%2e"; }

// All four spellings are compared because a server or URL library may decode "%2e" and then treat
// the segment as "..".
bool is_double_dot(std::string_view seg) {
  auto l = lower(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// An absent part and a failed call both give an empty string. The text is allocated by libcurl, so
// it is copied and handed back to curl_free.
std::string curl_part(const curl::Table* t, CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (t->curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  t->curl_free(out);
  return s;
}

Result<const curl::Table*> curl_table() {
  auto t = curl::table();
  if (!t) return Error(std::move(t).error()).push_context("Failed to build HTTP client");
  return *t;
}

}  // namespace

// ---- ParsedUrl ----

void ParsedUrl::Free::operator()(CURLU* u) const {
  if (u == nullptr) return;
  if (auto t = curl::table()) (*t)->curl_url_cleanup(u);
}

// Copies the curl handle with curl_url_dup. If that fails the copy has a null handle but keeps its
// scheme, host and port, so code that needs the handle must test it.
ParsedUrl::ParsedUrl(const ParsedUrl& other)
    : scheme_(other.scheme_), host_(other.host_), explicit_port_(other.explicit_port_), port_(other.port_) {
  if (other.handle_) {
    if (auto t = curl::table()) handle_.reset((*t)->curl_url_dup(other.handle_.get()));
  }
}

ParsedUrl& ParsedUrl::operator=(const ParsedUrl& other) {
  if (this != &other) {
    // The copy is made first, so an exception while copying leaves this object as it was; it also
    // keeps the handle and the cached fields from the same URL.
    ParsedUrl copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ParsedUrl::~ParsedUrl() = default;

// Refreshes the cached fields from the handle and must run after each change to it. The table is
// dereferenced without a test, so callers must have obtained it already, as both do through
// curl_table().
void ParsedUrl::fill() {
  auto t = *curl::table();
  CURLU* u = handle_.get();
  scheme_ = lower(curl_part(t, u, CURLUPART_SCHEME));
  host_ = lower(curl_part(t, u, CURLUPART_HOST));
  explicit_port_.reset();
  // Without a default-port flag curl reports a port only when the URL spells one out, which is
  // what explicit_port_ records.
  std::string port_text = curl_part(t, u, CURLUPART_PORT);
  long value = 0;
  if (!port_text.empty() &&
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), value).ec == std::errc{})
    explicit_port_ = value;
  port_ = explicit_port_ ? *explicit_port_ : default_port(scheme_).value_or(0);
}

// Schemes without a known default port have no origin, so they cannot pass a same-origin test.
std::optional<Origin> ParsedUrl::origin() const {
  if (!default_port(scheme_)) return std::nullopt;
  return Origin{scheme_, host_, port_};
}

std::string ParsedUrl::text() const {
  if (!handle_) return {};
  auto t = curl::table();
  if (!t) return {};
  return curl_part(*t, handle_.get(), CURLUPART_URL);
}

// Leaves out user name, password, query and fragment, unlike text(), which gives the full URL.
std::string ParsedUrl::display() const {
  std::string out = scheme_ + "://" + host_;
  if (explicit_port_) out += fmt::format(":{}", *explicit_port_);
  if (handle_) {
    if (auto t = curl::table()) out += curl_part(*t, handle_.get(), CURLUPART_PATH);
  }
  return out;
}

std::string address_for_messages(std::string_view text) {
  const std::size_t begin = authority_start(text);
  if (begin == 0) return std::string(text);
  std::string_view rest = text.substr(begin);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  // A user name ends at an "@" before any backslash, which ends the host for http and https.
  if (auto at = authority.substr(0, authority.find('\\')).rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  std::string out(text.substr(0, begin));
  out += authority;
  out += path;
  return out;
}

// ---- cleaning and parsing ----

Result<std::string> whatwg_clean(std::string_view text, std::string_view shown) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\r' && c != '\n') s += c;

  // Stays 0 for a relative reference, which skips the host checks and makes the path begin at the
  // first byte.
  std::size_t auth_begin = authority_start(s);
  std::size_t auth_end = auth_begin;
  if (auth_begin > 0) {
    auth_end = s.find_first_of("/?#", auth_begin);
    if (auth_end == std::string::npos) auth_end = s.size();
    std::string_view authority = std::string_view(s).substr(auth_begin, auth_end - auth_begin);
    // Refused rather than rewritten, because some parsers end the host at a backslash and others
    // do not, so two readers could see different hosts.
    if (authority.find('\\') != std::string_view::npos)
      return Error::format("refused: '{}' holds a backslash in its host part. Nothing was sent.",
                           address_for_messages(shown));
    if (authority.find('@') != std::string_view::npos)
      return Error::format("refused: '{}' holds a user name in its host part. Nothing was sent.",
                           address_for_messages(shown));
    // A host name beyond ASCII goes in its IDNA form, the one form the guard, the token
    // decision and the request all use.
    if (!authority.empty() && authority.front() != '[') {
      const std::size_t host_len = std::min(authority.find(':'), authority.size());
      std::string_view host = authority.substr(0, host_len);
      bool ascii = true;
      for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (!ascii) {
        auto converted = utf8::host_to_ascii(host);
        if (!converted)
          return Error::format("refused: '{}' holds a host name that is not valid. Nothing was sent.",
                               address_for_messages(shown));
        const std::size_t rest_len = authority.size() - host_len;  // the port part
        s.replace(auth_begin, host_len, *converted);
        auth_end = auth_begin + converted->size() + rest_len;
      }
    }
  }

  std::size_t path_end = s.find_first_of("?#", auth_end);
  if (path_end == std::string::npos) path_end = s.size();
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Braces and backslashes are changed only inside the path; in a query or fragment they stay as
    // they are.
    bool path_here = i >= auth_end && i < path_end;
    // "%" is not in this list, so text that is already encoded is not encoded twice: "/a b%20c"
    // becomes "/a%20b%20c".
    if (c <= 0x20 || c == 0x7F || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '`' ||
        (path_here && (c == '{' || c == '}'))) {
      encode_byte(out, c);
    } else if (path_here && c == '\\') {
      out += '/';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// With check_segments set, single-dot segments are removed and a double-dot segment is refused.
// Without it the path stays as curl read it.
Result<ParsedUrl> parse_curl_url(std::string_view text, bool check_segments) {
  auto t = ZW_TRY(curl_table());
  ParsedUrl url;
  url.handle_.reset(t->curl_url());
  if (!url.handle_) return Error("out of memory");
  // curl needs a zero-terminated string, which a string_view does not promise.
  std::string owned(text);
  // CURLU_PATH_AS_IS stops curl from resolving dot segments itself; otherwise ".." would be gone
  // before the check below could see it.
  CURLUcode rc = t->curl_url_set(url.handle_.get(), CURLUPART_URL, owned.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return Error(t->curl_url_strerror(rc));
  if (check_segments) {
    std::string path = curl_part(t, url.handle_.get(), CURLUPART_PATH);
    std::vector<std::string_view> kept;
    std::string_view rest = path;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    bool changed = false;
    std::vector<std::string_view> segments;
    // A trailing slash yields a last empty segment, so "/a/b/" splits into "a", "b" and "" and is
    // rebuilt with its slash.
    while (true) {
      auto slash = rest.find('/');
      segments.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // The bare ".." is a marker that build_url looks for to word its own message, so the two
      // must change together.
      if (is_double_dot(segments[i])) return Error("..");
      if (is_single_dot(segments[i])) {
        changed = true;
        if (i + 1 == segments.size()) kept.push_back({});  // "/a/." keeps its trailing slash
        continue;
      }
      kept.push_back(segments[i]);
    }
    // The path is written back only if a segment was dropped: "/a/./b" becomes "/a/b", while other
    // paths keep the exact form curl returned.
    if (changed) {
      std::string rebuilt;
      for (auto seg : kept) {
        rebuilt += '/';
        rebuilt += seg;
      }
      if (rebuilt.empty()) rebuilt = "/";
      if (t->curl_url_set(url.handle_.get(), CURLUPART_PATH, rebuilt.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return Error("invalid URL");
    }
  }
  // Runs last so that the cached fields describe the final handle.
  url.fill();
  return url;
}

Result<ParsedUrl> resolve_redirect(const ParsedUrl& from, std::string_view location) {
  auto t = ZW_TRY(curl_table());
  auto cleaned = ZW_TRY(whatwg_clean(location, location));
  // Works on a copy, since curl changes the handle in place and the caller's URL must stay valid.
  // CURLU_NON_SUPPORT_SCHEME lets an unfamiliar scheme parse; it then has no origin, so a
  // same-origin test turns it down.
  ParsedUrl next(from);
  if (!next.handle_) return Error("invalid URL");
  // A relative reference resolves against the URL that answered.
  if (t->curl_url_set(next.handle_.get(), CURLUPART_URL, cleaned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return Error::format("invalid redirect location");
  next.fill();
  return next;
}

namespace {

// The base address's origin, parsed at its first request and kept (one client talks to one
// base). Per thread, so workers never share it.
struct BaseOrigin {
  std::string base;
  std::optional<Origin> origin;
  bool filled = false;
};

// Holds one entry, replaced when a different base is asked for. Only a successful parse is stored,
// so a bad base is parsed again and reports its error each time.
Result<std::optional<Origin>> base_origin(std::string_view base) {
  thread_local BaseOrigin cached;
  if (cached.filled && cached.base == base) return cached.origin;
  auto base_clean = whatwg_clean(base, base);
  if (!base_clean) return std::move(base_clean).error();
  auto base_url = parse_curl_url(*base_clean, false);
  if (!base_url) return Error(std::move(base_url).error()).push_context(fmt::format("'{}' is not a URL", base));
  cached.base = std::string(base);
  cached.origin = base_url->origin();
  cached.filled = true;
  return cached.origin;
}

}  // namespace

Result<BuiltUrl> build_url(std::string_view base, std::string_view path) {
  ZW_TRY(curl_table());
  const std::optional<Origin> want = ZW_TRY(base_origin(base));

  std::string candidate;
  // `lead` serves only the test for an absolute address. A relative path keeps its leading blanks,
  // and whatwg_clean then drops or encodes them.
  std::string_view lead = path;
  while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t' || lead.front() == '\n' ||
                           lead.front() == '\r' || lead.front() == '\f'))
    lead.remove_prefix(1);
  if (istarts_with(lead, "http://") || istarts_with(lead, "https://")) {
    candidate = std::string(utf8::trim(path));
  } else if (path.empty() || path.front() == '/' || path.front() == '?') {
    candidate = std::string(base) + std::string(path);
  } else {
    candidate = std::string(base) + "/" + std::string(path);
  }

  // The joined text is what gets cleaned and checked, while messages show only the path the user
  // gave.
  auto cleaned = ZW_TRY(whatwg_clean(candidate, path));
  auto parsed = parse_curl_url(cleaned, true);
  if (!parsed) {
    if (parsed.error().innermost() == "..")
      return Error::format("refused: '{}' holds a \"..\" path segment. Nothing was sent.", path);
    return Error(std::move(parsed).error()).push_context(fmt::format("'{}' does not make a URL under {}", path, base));
  }

  auto got = parsed->origin();
  // Decided on the parsed result, not on the input's spelling, so every branch above is held to
  // it. A missing origin on either side also refuses.
  if (!want || !got || !(*want == *got)) {
    std::string target;
    const auto& port = parsed->explicit_port();
    auto def = default_port(parsed->scheme());
    if (!parsed->host().empty() && port && (!def || *port != *def)) {
      target = fmt::format("{}:{}", parsed->host(), *port);
    } else if (!parsed->host().empty()) {
      target = parsed->host();
    } else {
      target = "another host";
    }
    return Error::format(
        "refused: '{}' would go to {}, not the wiki at {}. Nothing was sent; the CLI only talks to (and sends your "
        "token to) the configured wiki. Give a path such as /api/...",
        path, target, base);
  }
  return BuiltUrl{std::move(candidate), std::move(*parsed)};
}

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  // Trimming comes first because whatwg_clean would turn a leading space into "%20", and the
  // scheme would no longer be found. The fixed label stands in for the address in refusals, so the
  // address itself is not shown.
  auto cleaned = ZW_TRY(whatwg_clean(utf8::trim(text), "the upload address"));
  return parse_curl_url(cleaned, false);
}

// ---- url_host: a small WHATWG-like host reader ----

namespace {

// Reads one part as decimal, as octal after a leading "0" or as hex after "0x", the forms a WHATWG
// host parser accepts. "0x7f" and "0177" both give 127, and a bare "0x" gives 0.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Catches 8 and 9 in an octal part, so "09" is no number.
    if (d >= radix) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Tested after each digit, so v stays below 2^36 before the test and the 64-bit value cannot
    // wrap however long the part is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return v;
}

// Whether the host "ends in a number" (so it must parse as IPv4).
bool ends_in_number(std::string_view host) {
  std::string_view h = host;
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  auto dot = h.rfind('.');
  std::string_view last = dot == std::string_view::npos ? h : h.substr(dot + 1);
  if (last.empty()) return false;
  // Any all-digit last part counts, even "09", which ipv4_number refuses. Such a host then fails
  // in parse_ipv4 instead of passing as a name.
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Accepts one to four parts and returns the usual dotted form, so different spellings of an
// address compare equal.
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::string_view h = host;
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::vector<std::uint64_t> parts;
  while (true) {
    auto dot = h.find('.');
    auto n = ipv4_number(h.substr(0, dot));
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  if (parts.size() > 4) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave. In "127.1" there are two parts, so
  // it may go up to 2^24 - 1, and the result is (127 << 24) + 1, or 127.0.0.1. With four parts the
  // bound is 256.
  std::uint64_t last_max = 1ull << (8 * (5 - parts.size()));
  if (parts.back() >= last_max) return std::nullopt;
  std::uint64_t v = parts.back();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) v += parts[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

}  // namespace

// Returns the host in normal form, or an empty string when the text is not an absolute URL or its
// host or port is not valid. An IPv6 address keeps its brackets.
std::string url_host(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, tab and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  if (!((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return {};
  }
  std::string scheme = lower(std::string_view(s).substr(0, colon));
  // "file" is named separately because it has no default port. For these schemes a backslash
  // counts as a slash.
  bool special = default_port(scheme).has_value() || scheme == "file";
  std::string_view rest = std::string_view(s).substr(colon + 1);
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else {
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
  }
  std::size_t end = rest.find_first_of(special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" counts, since a password may hold one itself.
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    for (char c : authority.substr(1, close - 1))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return {};
    host = lower(authority.substr(0, close + 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else {
    auto pc = authority.find(':');
    // Decoded before the character test below, so an encoded delimiter is seen for what it is:
    // "a%2Fb" becomes "a/b" and is refused.
    host = percent_decode(authority.substr(0, pc));
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
    if (special) {
      // The same IDNA form as the request's (ICU is loaded only for such a name).
      auto ascii = utf8::host_to_ascii(host);
      if (!ascii) return {};
      host = std::move(*ascii);
    }
    for (char c : host) {
      auto b = static_cast<unsigned char>(c);
      if (b <= 0x20 || b == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return {};
    }
    // Runs on the converted name, so digits that only appear after decoding or IDNA mapping are
    // still read as an address.
    if (special && ends_in_number(host)) {
      auto v4 = parse_ipv4(host);
      if (!v4) return {};
      host = *v4;
    }
  }
  if (!port.empty()) {
    // The limit of five digits keeps stoul within range. An empty port, as in "h:", is accepted.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    if (std::stoul(std::string(port)) > 65535) return {};
  }
  return host;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    // Any character other than a digit or dot refuses, so a name such as "127.0.0.1.example" is
    // not taken for loopback.
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

bool is_service_domain_host(std::string_view host) {
  std::string_view domain = deployment::kServiceDomain;
  // Matches the domain or a name below it. The byte before the suffix must be a dot, or a longer
  // name that merely ends in the same letters would match.
  return host == domain || (host.size() > domain.size() && ends_with(host, domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool starts_with_plain_http(std::string_view text) { return istarts_with(text, "http://"); }

bool is_trusted_registry_host(std::string_view host) { return is_trusted_registry_host(host, env::process_lookup()); }

// Compares `host` as given, so it must already be in lower case and carry no port.
bool is_trusted_registry_host(std::string_view host, const env::Lookup& env) {
  if (host.empty()) return false;
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") return true;
  if (is_service_domain_host(host)) return true;
  // With the leading dot only names below the internal domain match, not the domain itself.
  std::string internal = "." + std::string(deployment::kInternalDomain);
  if (ends_with(host, internal)) return true;
  auto list = env("ZORV_WIKI_TRUSTED_REGISTRY_HOSTS");
  // The second variable is looked up only when the first gives nothing; the two lists are not
  // merged.
  if (!list) list = env("ZORVPKG_TRUSTED_REGISTRY_HOSTS");
  if (!list || !utf8::is_valid(*list)) return false;
  std::string_view rest = *list;
  while (true) {
    auto comma = rest.find(',');
    auto piece = utf8::to_lower(utf8::trim(rest.substr(0, comma)));
    // Entries must equal the whole host: there are no wildcards, and a listed domain does not
    // cover its subdomains. Empty pieces, as in "a,,b", are skipped.
    if (!piece.empty() && piece == host) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Nine earlier URLs still allow one more step; with ten the chain stops.
bool same_origin_follows(const Origin& first, const std::optional<Origin>& next, std::size_t chain_length) {
  return next && *next == first && chain_length <= 9;
}

bool same_origin_redirect_policy(const RedirectAttempt& attempt) {
  if (attempt.previous.empty()) return false;
  // Compares with the first URL of the chain, not the latest, so a series of hops cannot drift
  // away from where the request began.
  auto first = parse_curl_url(attempt.previous.front(), false);
  auto next = parse_curl_url(attempt.next, false);
  if (!first || !next) return false;
  auto origin = first->origin();
  if (!origin) return false;
  return same_origin_follows(*origin, next->origin(), attempt.previous.size());
}

// Encodes one value as one segment. Dot values are refused because encoding would not help:
// "%2e%2e" is read as ".." too. An empty value is refused for DELETE, where the URL would name the
// parent instead, and for values taken from a reply.
Result<std::string> path_segment(std::string_view value, std::string_view method, SegmentSource source) {
  if (value == "." || value == ".." || (value.empty() && (method == "DELETE" || source == SegmentSource::reply)))
    return Error(fmt::format("refused: '{}' cannot stand as a path segment. Nothing was sent.",
                             utf8::decode_lossy(value)));
  return percent_encode(value);
}

// Encodes each segment by itself so that the slashes between them survive. Empty inner segments
// are kept, so "a//b" stays "a//b".
Result<std::string> path_segments(std::string_view path, std::string_view method) {
  std::vector<std::string_view> kept;
  for (std::size_t i = 0;;) {
    const std::size_t j = path.find('/', i);
    const std::string_view seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (seg == "..")
      return Error(fmt::format("refused: '{}' holds a \"..\" path segment. Nothing was sent.", utf8::decode_lossy(path)));
    // A last "." leaves the folder before it, as dot removal would: "docs/." is "docs/".
    if (seg != ".") kept.push_back(seg);
    else if (j == std::string_view::npos) kept.push_back({});
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // A DELETE whose path ends in a slash, or in "/." which becomes one, would name the folder
  // instead of an entry in it, so it is refused.
  if (method == "DELETE" && (kept.empty() || kept.back().empty()))
    return Error(fmt::format("refused: '{}' cannot stand as a path segment. Nothing was sent.", utf8::decode_lossy(path)));
  std::string out;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += percent_encode(kept[k]);
  }
  return out;
}

}  // namespace zw
