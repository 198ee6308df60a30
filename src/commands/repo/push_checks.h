#pragma once
// The checks before the first part of a push without --branch: the hardware precheck (refuses
// locally what the registry would refuse on a public hardware page), the discovery-trigger check
// and the molecule-kind check. Every read is best effort.
#include <optional>
#include <span>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/uploads/push_upload.h"
#include "platform/env.h"
#include "support/hint.h"

namespace zw::repo {

// The gate hints of the hardware precheck; empty when the push may go (or the check is off:
// ZORV_WIKI_HARDWARE_PRECHECK is exactly "0").
Hints hardware_precheck(const ApiClient& client, std::string_view reference, const PathSegment& page_ref,
                        std::span<const PushFile> changed, const env::Lookup& env = env::process_lookup());

// DISCOVERY_TRIGGERS_REDUCED when the pushed page.json lowers the page's triggers.
std::optional<Hint> trigger_check(const ApiClient& client, std::string_view reference, const PathSegment& page_ref,
                                  std::span<const PushFile> changed);

// MOLECULE_WRONG_KIND when the files look like a molecule's and the page is a component of
// another kind.
std::optional<Hint> molecule_check(const ApiClient& client, std::string_view reference, const PathSegment& page_ref,
                                   std::span<const PushFile> changed);

struct PushCheckHints {
  std::optional<Hint> triggers;
  std::optional<Hint> molecule;
};
// The three in order. Gate hints are a printed HARDWARE_PRECHECK end (status 1, nothing sent);
// a trigger hint is also printed at once on standard error.
Result<PushCheckHints> run_push_checks(const ApiClient& client, std::string_view reference,
                                       const PathSegment& page_ref, std::span<const PushFile> changed);

}  // namespace zw::repo
