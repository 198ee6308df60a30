#pragma once
// Pull-request addresses: each page numbers its own pull requests, while the wiki's routes take
// the global id. An address (a page and its per-page number, a pasted URL, or a bare global id)
// is turned into the global id, checking that a per-page number belongs to the page named.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::pr {

inline constexpr std::array<std::string_view, 4> kPrUrlKinds = {"prs", "pulls", "pull-requests", "pull"};

struct PerPage {
  std::string page;
  std::string number;
  bool operator==(const PerPage&) const = default;
};
struct GlobalId {
  std::string id;
  bool operator==(const GlobalId&) const = default;
};
using PrAddress = std::variant<PerPage, GlobalId>;

// Nothing when the text is no pull-request address.
std::optional<PrAddress> parse_pr_ref(std::string_view text);

// The global id. A per-page number is resolved only through its page: the page's listing, else
// the global route when its reply names that very page. Ends the process (status 1) when the
// address is not one, when the listing or the fallback lookup is refused, or when the number's
// page is another one or not named; a listing that cannot be sent is returned as the error.
Result<std::string> resolve_pr_ref(const ApiClient& client, std::string_view text);

// The global id a page's pull-request list gives for `number`: the first element numbered so,
// when its id is a non-negative integer. Nothing sends the caller to the global route.
std::optional<std::string> pr_id_from_list(const Json& reply, std::string_view number);

// "{owner}/{slug}" of the page the fork was made from. Ends the process (status 1) when the page
// is no fork or its lookup is refused.
Result<std::string> resolve_fork_source(const ApiClient& client, std::string_view fork);

}  // namespace zw::pr
