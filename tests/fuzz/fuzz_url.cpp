// The URL join and guard: whatever a command joins to the base either is refused or goes to the
// configured origin; a value accepted as one path segment stays one segment.
#include <string>
#include <string_view>

#include "client/url.h"
#include "fuzz_input.h"

namespace {

bool is_scheme(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (s.empty() || !alpha(s[0])) return false;
  for (char c : s.substr(1))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  static const std::string kBase = "https://wiki.example:8443/base";
  if (auto built = build_url(kBase, f[0])) {
    auto origin = built->url.origin();
    fuzz::require(origin && origin->scheme == "https" && origin->host == "wiki.example" && origin->port == 8443);
  }
  (void)url_host(f[0]);
  // An address as a message shows it keeps no user name: no "@" is left before the host's end.
  // That is asked of addresses, which begin with their scheme; other text is shown as it is.
  const std::string shown = address_for_messages(f[0]);
  fuzz::require(shown.size() <= f[0].size());
  const std::size_t separator = shown.find("://");
  if (separator != std::string::npos && is_scheme(std::string_view(shown).substr(0, separator))) {
    const std::string_view rest = std::string_view(shown).substr(separator + 3);
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    fuzz::require(authority.substr(0, authority.find('\\')).find('@') == std::string_view::npos);
    fuzz::require(shown.find_first_of("?#") == std::string::npos);
  }
  for (std::string_view method : {"GET", "DELETE"}) {
    auto seg = path_segment(f[1], method);
    if (!seg) continue;
    fuzz::require(seg->find_first_of("/?#\\") == std::string::npos && *seg != "." && *seg != "..");
    auto built = build_url(kBase, "/api/pages/" + *seg + "/x");
    fuzz::require(built.has_value());
    auto origin = built->url.origin();
    fuzz::require(origin && origin->host == "wiki.example" && origin->port == 8443);
  }
  return 0;
}
