#pragma once
// Where a publish lands: the publish-target request's query and the classes of its answer, the
// owner the run's page reference uses, the owner read back from the upload answer, and the two
// owner notes. Nothing here prints or sends.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/request_path.h"
#include "core/package/manifest.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::publish {

// An answer that ends the run: the status and the body the refusal reports.
struct Refused {
  std::uint16_t status = 0;
  Json body;
};

// A 2xx answer that names the owner the package would land under.
struct Target {
  std::string owner;
  bool exists = false;
  std::optional<std::string> visibility;
};

// Any other answer, or none at all.
struct None {};

using PublishTarget = std::variant<None, Refused, Target>;

// Surrounding White_Space removed, then every leading "@": "  @@alice " gives "alice".
std::string trim_owner_handle(std::string_view handle);

// "?type=..&kind=..&org=..&org_id=..&owner=..&visibility=..&allow_fork=1" over the keys that have
// a value; "" when none has. `manifest` is the one the options already edited.
PathQuery publish_target_query(const Manifest& manifest, const std::optional<std::string>& owner,
                                 bool allow_fork);

// The class of a publish-target answer. A text reply (the client's {"raw": ...}) holds neither a
// conflict nor an owner.
PublishTarget publish_conflict_reply(std::uint16_t status, const Json& body, bool owner_given);

// The owner of the run's page reference: the target's, the --owner handle, the manifest's `org`,
// its `org_name`, and with `wait` the signed-in user (`signed_in` is called only then, and only
// when nothing before gave an owner). An empty owner never counts: it would name "/{slug}".
std::optional<std::string> page_owner(const PublishTarget& target, const std::optional<std::string>& owner_arg,
                                      const Manifest& manifest, bool wait,
                                      const std::function<std::optional<std::string>()>& signed_in);

// "{owner}/{slug}", or the bare slug without an owner.
std::string page_reference(const std::optional<std::string>& owner, std::string_view slug);

// The owner a 2xx upload answer names: its `owner`, the part of `name` before its first "/", the
// first path segment of `url` unless it is the slug, then the --org value. An absolute `url` is
// read from its path.
std::optional<std::string> published_owner(const Json& answer, std::string_view slug,
                                           const std::optional<std::string>& org_arg);

// WRITE_GRANT_NEEDED (error): the --owner page does not exist or grants no write.
Hint write_grant_needed_note(std::string_view owner, std::string_view slug);

// MANIFEST_OWNER_IGNORED (warn): the manifest's `owner` names another owner than the destination.
std::optional<Hint> manifest_owner_ignored_note(const Manifest& manifest, const std::optional<std::string>& destination,
                                                std::string_view slug);

}  // namespace zw::publish
