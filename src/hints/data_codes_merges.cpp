// Data codes about page merges, merge batches and part requests.
#include <fmt/core.h>

#include "client/deployment.h"
#include "hints/data_code_families.h"
#include "hints/hints.h"

namespace zw::hints::detail {

namespace {

using Arm = std::optional<Hint>;

// A type missing from the reply shows as "?", so the sentence keeps its shape. With from_type
// "molecule" and into_type "board" it reads "the retired page is a molecule and the kept page is a
// board".
Arm merge_type_mismatch(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("the retired page is a {} and the kept page is a {}", field_or(data, "from_type", "?"),
                              field_or(data, "into_type", "?")),
                  "merge pages of the same type: a merge is for duplicates of one thing");
}

// `into` is read twice on purpose: field_or() gives it unchanged for the sentence, while
// cmd_field() quotes it where needed for the command. The formatted command is a temporary passed
// as a view; it lives until the return statement ends and so outlasts the call to row_hint().
Arm merge_target_not_found(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is not a live page you manage", field_or(data, "into", "the kept page")),
                  "both pages must be yours to manage (owner, org member or admin) and the kept page live; check the "
                  "reference",
                  fmt::format("zorv-wiki page stats {}", cmd_field(data, "into", "the kept page")));
}

// Only the batch id varies. For "b42" the message starts "b42 is closed", and without an id it
// starts "that batch is closed". The command opens a new batch and so does not need the old id.
Arm batch_closed(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is closed (closed by you, or after ten minutes with no new request) and takes no "
                              "more parts",
                              field_or(data, "batch_id", "that batch")),
                  "open a new batch for the rest; its summary comes separately",
                  "zorv-wiki part batch open --ref \"<what the parts are for>\"");
}

// The reply is not read, yet this cannot be a `fixed` row: the host comes from a constant and is
// formatted in, while `fixed` accepts only literals as template arguments.
Arm part_requests_off(std::string_view code, const Json*, std::uint16_t) {
  return row_hint(kError, code, "part requests are not set up on this registry",
                  fmt::format("use {} (unset ZORV_WIKI_REGISTRY)", deployment::kPublicWebHost));
}

// The host is again the only inserted value. `<mpn>` is part of the literal text and stays in the
// address for the reader to replace.
Arm part_request_cross_site(std::string_view code, const Json*, std::uint16_t) {
  return row_hint(kError, code, "part requests from the terminal need a signed-in account",
                  fmt::format("sign in (zorv-wiki auth token --set <TOKEN>, or zorv-cli login), or request it in a "
                              "browser at https://{}/search?q=<mpn>",
                              deployment::kPublicWebHost));
}

}  // namespace

// The extern declaration in the included header gives this table external linkage; constexpr alone
// would keep it private to this source. A new row needs the size raised in both places. Too many
// rows do not compile, but too few leave a zeroed entry whose `build` is null. In a `fixed` row
// the texts are ordered message, action, command, so a row with a command and no action needs an
// empty string between them. Rows marked kWarn are for conditions that pass with time, such as a
// daily cap or a factory that did not answer.
constexpr std::array<DataCodeArm, 16> kMergeCodes{{
    {"MERGE_INTO_REQUIRED", fixed<kError, "name the page to keep", "",
                                  "zorv-wiki page merge <owner>/<slug> --into <owner>/<kept-slug>">},
    {"MERGE_SAME_PAGE", fixed<kError, "a page cannot merge into itself",
                              "--into names the page to keep, not the one being retired">},
    {"MERGE_TYPE_MISMATCH", merge_type_mismatch},
    {"MERGE_INTO_PRIVATE",
     fixed<kError, "a public page cannot merge into a private one",
           "links to the public page would stop working for everyone who cannot see the private one: make the kept "
           "page public first (zorv-wiki page visibility <kept> public), or keep the public page">},
    {"MERGE_TARGET_NOT_FOUND", merge_target_not_found},
    {"BATCH_MERGES_REQUIRED", fixed<kError, "the batch named no merges",
                                    "the file needs from,into rows (or a JSON list of {from, into})">},
    {"NO_SUCH_BATCH", fixed<kError, "no batch with that id is yours",
                            "check the id against your batches, or open a new one for these parts",
                            "zorv-wiki part batch list">},
    {"BATCH_CLOSED", batch_closed},
    {"BATCH_NEEDS_ACCOUNT", fixed<kError, "batches need a signed-in account",
                                  "sign in (zorv-wiki auth token --set <TOKEN>, or zorv-cli login)">},
    {"TOO_MANY_OPEN_BATCHES",
     fixed<kError, "you have 20 open part request batches, the most at once",
           "close the ones you are done with (zorv-wiki part batch close <id>); an open batch also closes itself "
           "after ten minutes with no new request",
           "zorv-wiki part batch list">},
    {"UNKNOWN_PART", fixed<kError, "the factory does not know this part number",
                           "check the spelling, or look for the orderable part behind a partial number",
                           "zorv-wiki part candidates <partial>">},
    {"BAD_PART_REQUEST", fixed<kError, "that is not a part number the factory can take (or the batch is malformed)",
                               "give a full manufacturer part number; for a partial one, list the orderable parts "
                               "behind it",
                               "zorv-wiki part candidates <partial>">},
    {"PART_REQUEST_CAP", fixed<kWarn, "you have reached today's part-request cap",
                               "send the rest tomorrow, or one BOM batch instead of single requests">},
    {"PART_REQUESTS_OFF", part_requests_off},
    {"PART_REQUEST_UPSTREAM", fixed<kWarn, "the factory did not answer as expected; nothing is lost",
                                    "retry in a minute; `zorv-wiki part status` shows what did land">},
    {"PART_REQUEST_CROSS_SITE", part_request_cross_site},
}};

}  // namespace zw::hints::detail
