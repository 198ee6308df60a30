#pragma once
// Advice the program volunteers after a command, and the hint builders that the data-code table
// shares with commands. Every builder is pure: it reads its inputs and builds texts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw::hints {

// ---- Advisory catalog. Absent JSON values are passed as nullptr; info hints unless noted.

// NEXT_STEP for a repository without files; nothing when `files` is given.
std::optional<Hint> make_empty_repo_hint(std::string_view ref, const Json* files);
// DECLARE_DEPS for a "bootstrap" or "app" manifest without dependencies.
std::optional<Hint> make_empty_deps_hint(const Json& manifest, std::string_view package_type);
// FORKED_FROM, HAS_FORKS and MY_FORK, in that order, from a page reply.
Hints make_fork_hints(const Json& reply, std::string_view ref);
// SKILL_LAYOUT: where the skills of a package build went. `ref` absent: "<owner>/<slug>".
std::optional<Hint> make_skill_layout_hint(std::uint64_t user, std::uint64_t dev, std::uint64_t publish,
                                           std::optional<std::string_view> ref);
// TRUNCATED_LIST when a listing shows fewer rows than its total; `command` is the command as run.
std::optional<Hint> make_truncation_hint(const Json& reply, std::string_view command);
// WHOAMI_CONTEXT: who the user is signed in as, and their organisations.
Hint make_whoami_hint(std::optional<std::string_view> handle, const Json& orgs);
// AFFORDANCE_REVEAL: screenshots can go with an issue, shown on the first one.
std::optional<Hint> make_affordance_hint(const Json& reply);
// EMAIL_VISIBILITY. `email_public`: nullopt when unknown.
Hint make_email_hint(std::optional<std::string_view> handle, std::optional<bool> email_public,
                     std::optional<std::string_view> commit_email);
// OWNERSHIP_CONTEXT when a publish created a personal page.
std::optional<Hint> make_ownership_hint(std::string_view owner, std::string_view slug, bool created, bool org_given);
// APP_SKILL_LOCATION when a publish created a standalone skill package.
std::optional<Hint> make_app_skill_hint(std::string_view name, std::string_view package_type, bool created);
// SORT_OPTIONS for a relevance-ranked search of more than two rows.
std::optional<Hint> make_sort_hint(const Json& reply, bool sort_given);
// DEPRECATED_IN_RESULTS (warn) over search rows whose latest release is deprecated.
std::optional<Hint> make_deprecated_results_hint(const Json& reply);
// DEPRECATED_IN_RESULTS (warn) over a version listing.
std::optional<Hint> make_deprecated_versions_hint(const Json& reply);

// AGENT_RULE_REFUSED (warn, no action or command): a package's agent permission left out.
Hint make_agent_rule_refused_hint(std::string message);

// ---- Builders behind data codes, also called by commands.

// SYNC_CONFLICT: a fork sync stopped on files both sides changed.
Hint make_sync_conflict_hint(std::string_view owner, std::string_view slug, std::string_view first_path,
                             std::span<const std::string> paths);
// REGISTRY_BUILD_SKIPPED: why no model build was queued (`data` of the error body).
Hint make_build_skipped_hint(const Json* data);
// REGISTRY_MODEL_FILE_REFUSED: a write carried files the registry generates (`data` of the error body).
Hint make_generated_refusal_hint(const Json* data);

}  // namespace zw::hints
