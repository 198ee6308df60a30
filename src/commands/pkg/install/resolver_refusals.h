#pragma once
// What the install run does with a resolver refusal: a plain install ends with an error envelope
// whose hints say what the local store knows (who declares the conflicting range or the cycle,
// whether the failing name is a page with nothing to install); the update sweep takes the
// packages behind the refusal out of its requests, notes each skip and resolves again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

inline constexpr unsigned kMaxConflictPasses = 4;
inline constexpr unsigned kMaxCyclePasses = 4;
inline constexpr unsigned kMaxUnresolvablePasses = 8;

// (declarer name, declared range).
using Declarer = std::pair<std::string, std::string>;

// The failing package a refusal names (by its code and data.slug, else "No version of <name>"
// when that name holds a "/"); nothing otherwise.
std::optional<std::string> registry_resolve_error(const Json& body);

// "project" or "hardware" when the name is a page of that kind; nothing on any other outcome
// (also when the name cannot stand as a page reference: then nothing is sent).
std::optional<std::string> check_installable_page(const ApiClient& client, std::string_view name);

// The installed packages declaring `dependency` with their ranges, sorted.
std::vector<Declarer> declarers_of(const Json& index, std::string_view dependency);
// The keys of the entries whose dependencies name `name` (exactly or by its last part).
std::vector<std::string> direct_dependents(const Json& index, std::string_view name);
// Every installed package depending on `name`, directly or through others, sorted.
std::vector<std::string> transitive_dependents(const Json& index, std::string_view name);
// The request keys that stand for `name`: the name itself, else the keys with its last part.
std::vector<std::string> plan_names_matching(const Json& requests, std::string_view name);
// STALE_INSTALL for an installed name the registry no longer resolves.
Hint renamed_package_note(std::string_view name);
// The text `slug` of each object of an array, in order.
std::vector<std::string> collect_slugs(const Json* value);
// "<declarer> (declares <range>)" per pair.
std::vector<std::string> format_declarers(const std::vector<Declarer>& declarers);

// One refusal: reduces the requests and returns next_pass, or prints the sweep's early end and
// returns early_end; every error end prints the envelope and returns its end (status 1).
Result<RefusalOutcome> handle_resolve_refusal(const ApiClient& client, SweepState& state, std::uint16_t status,
                                              const Json& body);

}  // namespace zw::pkg
