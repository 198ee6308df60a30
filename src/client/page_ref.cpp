/*
 * Reads the short texts people type or paste to name a page, a package version or a discussion
 * thread, and turns them into parts, request paths or JSON values. Most of it is pure text
 * splitting; canonical_page_ref alone asks the wiki, and it falls back to the typed text. The
 * splitting itself does not validate owner or slug: encode_page_ref does that when a path is made.
 */
#include "client/page_ref.h"

#include <algorithm>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw {

bool is_full_page_ref(std::string_view ref) {
  return ref.find('/') != std::string_view::npos && ref.substr(0, 3) != "pg_";
}

// Cuts at the first "/": "lab/pump/v2" gives owner "lab" and slug "pump/v2". A leading "/" gives
// an owner that is present but empty, which is not the same as no owner.
PageRef split_page_ref(std::string_view ref) {
  auto slash = ref.find('/');
  if (slash == std::string_view::npos) return PageRef{std::nullopt, std::string(ref)};
  return PageRef{std::string(ref.substr(0, slash)), std::string(ref.substr(slash + 1))};
}

Result<std::string> encode_page_ref(std::string_view ref, std::string_view method, SegmentSource source) {
  auto parts = split_page_ref(ref);
  // An owner or slug of "." or ".." would move the request to another resource.
  std::string slug = ZW_TRY(path_segment(parts.slug, method, source));
  if (!parts.owner) return slug;
  std::string owner = ZW_TRY(path_segment(*parts.owner, method, source));
  return owner + "/" + slug;
}

std::string_view trim_outer_slashes(std::string_view text) {
  const std::size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  // Once a first non-slash exists a last one does too, so the length cannot underflow. For
  // "//a/b/" first is 2 and last is 4, which leaves the 3 characters "a/b".
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

std::string canonical_page_ref(const ApiClient& client, std::string_view ref) {
  if (is_full_page_ref(ref)) return std::string(trim_outer_slashes(ref));
  auto path = request_path("GET", {"/api/pages/", page_segments(ref)});
  // A reference the path builder refuses comes back unchanged, and no request goes out.
  if (!path) return std::string(ref);
  auto reply = client.get_json(*path);
  if (reply && is_2xx(reply->status)) {
    if (const Json* page = json::find(reply->body, "page")) {
      auto owner = json::string_field(*page, "owner");
      auto slug = json::string_field(*page, "slug");
      // An empty owner or slug names no page: the reference stays as typed.
      if (owner && slug && !owner->empty() && !slug->empty()) return *owner + "/" + *slug;
    }
  }
  return std::string(ref);
}

PackageSpec split_package_spec(std::string_view spec) {
  auto at = spec.rfind('@');
  if (at == std::string_view::npos || at == 0) return PackageSpec{std::string(spec), "latest"};
  std::string version(spec.substr(at + 1));
  if (version.empty()) version = "latest";
  return PackageSpec{std::string(spec.substr(0, at)), std::move(version)};
}

Json split_ref_at_version(std::string_view source, const std::optional<std::string>& url) {
  auto at = source.find('@');
  bool split = at != std::string_view::npos && at != 0 && at + 1 != source.size();
  if (!split && !url) return Json(std::string(source));
  Json out = Json::object();
  out["tool"] = std::string(split ? source.substr(0, at) : source);
  if (split) out["version"] = std::string(source.substr(at + 1));
  if (url) out["url"] = *url;
  return out;
}

std::string display_page_kind(std::string_view kind) {
  if (normalize_page_kind(kind) == "component") return "hardware";
  return std::string(kind);
}

std::optional<ThreadRef> parse_thread_url(std::string_view address, std::span<const std::string_view> kinds) {
  std::string_view s = utf8::trim(address);
  bool had_scheme = false;
  if (s.substr(0, 8) == "https://") {
    s.remove_prefix(8);
    had_scheme = true;
  } else if (s.substr(0, 7) == "http://") {
    s.remove_prefix(7);
    had_scheme = true;
  }
  // The query and fragment go before the path is split, so a "/" inside them is not counted as a
  // piece.
  s = s.substr(0, s.find_first_of("?#"));
  s = trim_outer_slashes(s);
  std::vector<std::string_view> pieces;
  // Pushes at least one piece even for empty text, so taking or erasing the first one below is
  // valid.
  while (true) {
    auto slash = s.find('/');
    pieces.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  if (had_scheme) {
    pieces.erase(pieces.begin());
    if (pieces.size() != 4) return std::nullopt;
  } else if (pieces.size() == 5) {
    // Without a scheme, five pieces are accepted only when the first looks like a host: it holds a
    // "." or ":" or is "localhost".
    auto host = pieces.front();
    if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos && host != "localhost")
      return std::nullopt;
    pieces.erase(pieces.begin());
  } else if (pieces.size() != 4) {
    return std::nullopt;
  }
  auto owner = pieces[0], slug = pieces[1], kind = pieces[2], number = pieces[3];
  if (owner.empty() || slug.empty()) return std::nullopt;
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return std::nullopt;
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // The number stays text, so a long run of digits cannot overflow and leading zeros are kept.
  return ThreadRef{std::string(owner) + "/" + std::string(slug), std::string(number)};
}

}  // namespace zw
