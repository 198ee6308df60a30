/*
 * Holds the header rules for requests and the steps that turn a reply's status, headers and body
 * into one JSON value. The body is turned into a value first, then selected headers are added to
 * it when the reply is not a success. Header names are matched without regard to ASCII case
 * throughout.
 */
#include "client/http.h"

#include "client/api_client.h"
#include "support/text.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Stricter than header_safe, which lets bytes from 0x80 up pass; a header value copied into the
// JSON must be plain ASCII.
bool printable(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

void set_header(HeaderList& headers, std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) {
      v = std::move(value);
      // Stops at the first match, so later entries of the same name stay as they are.
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

void remove_header(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
}

bool header_safe(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x08 || (b >= 0x0A && b <= 0x1F) || b == 0x7F) return false;
  }
  return true;
}

std::optional<std::string_view> ReplyHeaders::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string_view> ReplyHeaders::captured(std::string_view name) const {
  auto v = get(name);
  if (!v || !printable(*v)) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  auto t = utf8::trim(value);
  // One sign is dropped, so "+30" gives 30, while "++30" fails at the digit check and a lone "+"
  // at the empty check.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161, a next digit of 5 still fits and gives UINT64_MAX; a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Json reply_body_value(std::uint16_t status, std::string_view body) {
  if (body.empty()) return Json{{"status", status}};
  // A valid reply (the usual case) is read where it lies: a copy of a large one costs time.
  if (utf8::is_valid(body)) {
    auto parsed = json::parse(body);
    if (parsed) return std::move(*parsed);
    return Json{{"raw", std::string(body)}};
  }
  // Invalid bytes are replaced before parsing, so a damaged reply can still come back as JSON, or
  // at least as readable raw text.
  std::string text = utf8::decode_lossy(body);
  auto parsed = json::parse(text);
  if (parsed) return std::move(*parsed);
  return Json{{"raw", std::move(text)}};
}

void add_captured_members(std::uint16_t status, const ReplyHeaders& headers, Json& value) {
  // An array, string or number has no place for members. A body that was not JSON arrives here as
  // a {"raw": ...} object and does get them.
  if ((is_2xx(status)) || !value.is_object()) return;
  if (auto v = headers.captured("Retry-After"))
    if (auto secs = parse_retry_after(*v)) value["retry_after"] = *secs;
  if (auto v = headers.captured("X-Request-Id")) value["request_id"] = std::string(*v);
  if (auto v = headers.captured("CF-Ray")) value["cf_ray"] = std::string(*v);
}

}  // namespace zw
