#include "commands/pkg/install/ci.h"

#include <fmt/core.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/pkg/signing_key.h"
#include "commands/pkg/install/install_one_package.h"
#include "commands/pkg/install/install_run.h"
#include "commands/pkg/install_args.h"
#include "core/package/queries.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// Each `part` becomes one letter: nothing new can stand alone or be spelled across the gap.
void blank_out(std::string& text, std::string_view part) {
  if (part.empty()) return;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    text.replace(at, part.size(), 1, 'x');
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "404" standing alone: inside a digest ("...a404f...") or a port number (40404) it says nothing.
bool has_404(std::string_view text) {
  for (std::size_t at = text.find("404"); at != std::string_view::npos; at = text.find("404", at + 1)) {
    const bool open_before = at == 0 || !is_ascii_alnum(text[at - 1]);
    const bool open_after = at + 3 >= text.size() || !is_ascii_alnum(text[at + 3]);
    if (open_before && open_after) return true;
  }
  return false;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

Hint stale_entry_hint(const std::string& name, const std::string& message) {
  return hints::add_hint_action(
      hints::make_warn_hint("STALE_LOCK_ENTRY",
                            fmt::format("{} no longer resolves ({}); dropped from the lockfile so future replays skip it",
                                        name, first_line(message))),
      "if this package moved, install its new slug; the old pin is gone");
}

// Adds `later`'s failure after `first`'s links, so neither is lost.
Error chained(Error first, const Error& later) {
  Error out = later;
  const std::vector<std::string>& links = first.links();
  for (auto it = links.rbegin(); it != links.rend(); ++it) out.push_context(*it);
  return out;
}

// The lock file as read, less the pruned entries (by position, so an entry without a name goes
// too, and by name from `order` and `packages`), with the working `packages` and a fresh time.
Json pruned_lockfile(const Json& lock, const Json& packages, const std::set<std::size_t>& pruned_at,
                     const Json& entries) {
  Json out = lock;
  Json kept = Json::array();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!pruned_at.contains(i)) kept.push_back(entries[i]);
  out["resolved"] = std::move(kept);
  out["packages"] = packages;
  for (std::size_t i : pruned_at)
    if (std::optional<std::string> name = json::string_field(entries[i], "name")) lockfile_remove(out, *name);
  out["generatedAt"] = now_iso8601();
  return out;
}

}  // namespace

bool is_stale_lock_failure(const Error& error, const Json& entry) {
  if (error.api() && error.api()->status == 404) return true;
  const std::string& message = error.outermost();
  if (message.ends_with("HTTP 404")) return true;
  std::string rest = message;
  // The address first: it holds the name and version too.
  for (const char* field : {"tarball", "name", "version"})
    if (std::optional<std::string> own = json::string_field(entry, field)) blank_out(rest, *own);
  return has_404(rest) || lower_ascii(rest).find("not found") != std::string::npos;
}

Result<int> cmd_pkg_ci(const ApiClient& client, const InstallRunSteps& steps) {
  ZW_TRY_VOID(open_store());
  RecordState lock_state = RecordState::missing;
  const std::optional<Json> lock = read_lockfile(&lock_state);
  if (lock_state == RecordState::damaged)
    return Error(
        ".lock.json could not be read; fix it or delete it and run `zorv-wiki pkg install` to write a new one. "
        "Nothing was installed.");
  if (!lock) return Error("no .lock.json found. Run `zorv-wiki pkg install` first to create a lockfile.");
  const Json* resolved = json::find(*lock, "resolved");
  if (resolved == nullptr || !resolved->is_array() || resolved->empty())
    return Error(".lock.json has no resolved packages to replay.");
  const Json entries = *resolved;

  const InstallOptions options = install_options(InstallArgs{});
  ZW_TRY_VOID(open_store());
  // Before any download: a changed or unreadable pin ends the run here.
  const std::optional<RegistryKeyPin> signing_key = ZW_TRY(fetch_signing_key(client));

  Json index = read_installed();
  Json packages = Json::object();
  if (const Json* p = json::find(*lock, "packages"); p != nullptr && p->is_object()) packages = *p;

  std::size_t replayed = 0;
  Json pruned = Json::array();
  std::set<std::size_t> pruned_at;
  Hints hints;
  std::optional<Error> failure;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    auto key = install_one_package(client, entry, index, packages, options, signing_key, hints, steps);
    if (key) {
      ++replayed;
      // Recorded before the next download, so a run stopped anywhere later leaves no package
      // in the store that its records do not know.
      ZW_TRY_VOID(write_installed(index));
      continue;
    }
    if (!is_stale_lock_failure(key.error(), entry)) {
      failure = std::move(key).error();
      break;
    }
    const std::string name = json::string_field(entry, "name").value_or("?");
    hints.push_back(stale_entry_hint(name, key.error().outermost()));
    pruned.push_back(name);
    pruned_at.insert(i);
  }

  // A run that stops still records what it installed, so the store and its records agree; the
  // records are written before the sync, which may wait on the network, and again after it.
  if (auto written = write_installed(index); !written)
    return failure ? chained(std::move(*failure), written.error()) : std::move(written).error();
  if (!pruned_at.empty())
    if (auto written = write_lockfile(pruned_lockfile(*lock, packages, pruned_at, entries)); !written)
      return failure ? chained(std::move(*failure), written.error()) : std::move(written).error();
  if (failure) return std::move(*failure);
  if (steps.sync_agent_permissions) {
    const Json before_sync = index;
    Hints synced = steps.sync_agent_permissions(client, index);
    for (Hint& h : synced) hints.push_back(std::move(h));
    if (!json::strict_equal(before_sync, index)) ZW_TRY_VOID(write_installed(index));
  }

  Json data = Json::object();
  data["replayed"] = replayed;
  data["pruned"] = std::move(pruned);
  data["from"] = "lockfile";
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

Result<int> cmd_pkg_bootstrap(const std::optional<std::string>& slug, const ApiClient& client,
                              const InstallRunSteps& steps) {
  ZW_TRY_VOID(open_store());
  Json specs = Json::object();
  specs[slug ? *slug : std::string("zorv/core")] = "latest";
  ZW_TRY_VOID(resolve_and_install(specs, client, install_options(InstallArgs{}), {}, std::nullopt, steps));
  return 0;
}

}  // namespace zw::pkg
