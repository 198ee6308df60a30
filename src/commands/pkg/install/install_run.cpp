/*
 * Turns a set of wanted packages into installed folders, updated records and one printed result.
 * The resolve request is repeated until the registry accepts it or a step ends the run, and the
 * reply's `resolved` list, after the optional downgrade step, becomes the plan. The index and the
 * three parts of the lock live in memory, are changed package by package and are written out after
 * each success. Notes collect in separate lists on the way and are joined in one fixed order at
 * the end. The store has to be opened before the index is read, and the signing key fetched before
 * the first package.
 */
#include "commands/pkg/install/install_run.h"

#include <fmt/core.h>

#include <utility>

#include "client/deployment.h"
#include "commands/common/path_shadowing.h"
#include "commands/pkg/signing_key.h"
#include "commands/pkg/install/install_one_package.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace {

// Gives a copy, and an empty array when the key is missing or holds something else, so callers can
// loop over it or push to it without a check.
Json array_at(const Json& doc, std::string_view key) {
  const Json* v = json::find(doc, key);
  return v != nullptr && v->is_array() ? *v : Json::array();
}

std::string name_or_question_mark(const Json& entry) {
  return json::string_field(entry, "name").value_or("?");
}

// Whether the working index already holds the entry at its version.
bool already_held(const Json& entry, const Json& working) {
  const std::optional<std::string> name = json::string_field(entry, "name");
  const std::optional<std::string> version = json::string_field(entry, "version");
  // An entry without a name or version counts as not held, so it is passed on as fresh.
  if (!name || !version || !working.is_object()) return false;
  const Json* held = json::find(working, *name);
  // `version` is set by now, so a held record without a version string compares unequal.
  return held != nullptr && json::string_field(*held, "version") == version;
}

void append(Hints& to, Hints from) {
  for (Hint& h : from) to.push_back(std::move(h));
}

// Used when the steps bring no script note of their own. The error text is cut to 120 characters.
Hint plain_script_note(std::string_view name, std::string_view error_text) {
  return hints::make_warn_hint("SCRIPT_FAILED", fmt::format("{}: install script failed -- skipped ({})", name,
                                                            utf8::take_chars(error_text, 120)));
}

// `later` told after `first`, as its cause chain.
Error chained(Error first, const Error& later) {
  // `later` is the base and the links of `first` are pushed onto it from last to first, so the
  // head link of `first` goes on last.
  Error out = later;
  const std::vector<std::string>& links = first.links();
  for (auto it = links.rbegin(); it != links.rend(); ++it) out.push_context(*it);
  return out;
}

// Updates the lock by name and the run's own list by appending. A package the lock already has is
// swapped in place and keeps its position in the order; a new one goes to the end of both lists.
void record_installed(Json& lock_resolved, Json& lock_order, Json& installed_list, const Json& entry,
                      const std::string& key) {
  bool replaced = false;
  for (Json& e : lock_resolved) {
    if (e.is_object() && json::string_field(e, "name") == key) {
      e = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) lock_resolved.push_back(entry);
  bool listed = false;
  for (const Json& e : lock_order) listed = listed || (e.is_string() && e.get<std::string>() == key);
  if (!listed) lock_order.push_back(key);
  Json item = Json::object();
  item["name"] = key;
  const Json* version = json::find(entry, "version");
  const Json* type = json::find(entry, "type");
  // A missing version or type becomes null, so each listed item has the same three fields.
  item["version"] = version != nullptr ? *version : Json(nullptr);
  item["type"] = type != nullptr ? *type : Json(nullptr);
  installed_list.push_back(std::move(item));
}

std::optional<Hint> path_shadowing_hint() {
  const env::Lookup env = env::process_lookup();
  const platform::KnownFolders folders;
  auto home = folders.home();
  // An unknown home is passed on as nothing; the check still runs.
  return commands::check_path_shadowing(commands::find_path_resolutions(env),
                                        home ? std::optional<std::filesystem::path>(*home) : std::nullopt);
}

}  // namespace

Json resolve_request_body(const Json& requests, const InstallOptions& options) {
  Json body = Json::object();
  body["packages"] = requests;
  body["platform"] = options.platform ? *options.platform : std::string(deployment::kPlatformSystem);
  if (options.org) body["org"] = *options.org;
  if (options.dev) body["includeDev"] = true;
  return body;
}

Result<void> resolve_and_install(const Json& specs, const ApiClient& client, const InstallOptions& options,
                                 const std::vector<std::string>& pinned,
                                 const std::optional<std::map<std::string, std::string>>& installed_versions,
                                 const InstallRunSteps& steps) {
  // Comes first, so a store that cannot be opened ends the run before a request is sent.
  ZW_TRY_VOID(open_store());

  SweepState state;
  // Specs that are no object become an empty one, so the request's `packages` is an object from
  // the start.
  state.requests = specs.is_object() ? specs : Json::object();
  // A snapshot from before the run changes anything; the pin check at the end is given it beside
  // the list of what was installed.
  state.prior_index = read_installed();
  state.sweep = installed_versions.has_value();

  JsonReply reply;
  // The body is rebuilt from `state.requests` in each round, so a change the refusal step makes
  // there goes into the next request. The loop has no limit of its own: a 2xx reply, an error or
  // `early_end` stops it.
  for (;;) {
    reply = ZW_TRY(client.request("POST", "/api/packages/resolve", resolve_request_body(state.requests, options)));
    if (is_2xx(reply.status)) break;
    if (!steps.handle_resolve_refusal) {
      Json data = Json::object();
      data["http_status"] = reply.status;
      data["response"] = reply.body;
      return output::failure(std::move(data), output::collect_error_hints(reply.status, reply.body));
    }
    if (ZW_TRY(steps.handle_resolve_refusal(client, state, reply.status, reply.body)) == RefusalOutcome::early_end)
      return ok();
  }

  // Without a `resolved` array the plan is empty, and the run still writes the records and reports
  // 0 packages.
  const Json resolved = array_at(reply.body, "resolved");
  // Before any download: a changed or unreadable pin ends the run here.
  const std::optional<RegistryKeyPin> signing_key = ZW_TRY(fetch_signing_key(client));
  // The working index: install_one_package edits this copy, and write_records puts it on disk.
  Json working = read_installed();

  Hints platform_notes;
  // Has to come before the install loop: afterwards the index would hold the new versions and
  // already_held would filter them out.
  if (steps.platform_line_notes) {
    Json fresh = Json::array();
    for (const Json& e : resolved)
      if (!already_held(e, working)) fresh.push_back(e);
    platform_notes = steps.platform_line_notes(client, fresh, working, options);
  }

  Json plan = resolved;
  Hints downgrade_notes;
  if (steps.refuse_downgrades) {
    const Json* stale = json::find(reply.body, "stale_ranges");
    // The step sees the whole resolved list and returns the plan that is really installed, which
    // may differ from it.
    DowngradeOutcome guarded =
        steps.refuse_downgrades(resolved, working, pinned, stale != nullptr ? *stale : Json::array());
    plan = std::move(guarded.plan);
    downgrade_notes = std::move(guarded.notes);
  }

  const std::optional<Json> previous_lock = read_lockfile();
  // Starting from the previous lock keeps the entries of packages this run does not touch. A
  // missing lock, or one that is no object, starts empty.
  const Json lock_doc = previous_lock && previous_lock->is_object() ? *previous_lock : Json::object();
  Json lock_resolved = array_at(lock_doc, "resolved");
  Json lock_order = array_at(lock_doc, "order");
  Json lock_packages = Json::object();
  if (const Json* p = json::find(lock_doc, "packages")) lock_packages = *p;

  // The records follow the store after every package, so that a run stopped at the next
  // download or in the sync leaves records that match the folders, and again after the sync.
  auto write_records = [&]() -> Result<void> {
    // Index first, then lock: if the index cannot be written, the lock is left as it was.
    ZW_TRY_VOID(write_installed(working));
    Json lock_out = Json::object();
    lock_out["resolved"] = lock_resolved;
    lock_out["order"] = lock_order;
    lock_out["packages"] = lock_packages;
    lock_out["generatedAt"] = nullptr;  // stamped by the writer when the content changed
    return write_lockfile(lock_out);
  };

  Json installed_list = Json::array();
  Hints install_hints;
  Hints script_notes;
  std::optional<Error> failure;
  for (const Json& entry : plan) {
    const Json* optional_flag = json::find(entry, "optional");
    // Only a JSON true makes a package optional; a string or number does not.
    const bool is_optional = optional_flag != nullptr && optional_flag->is_boolean() && optional_flag->get<bool>();
    auto key = install_one_package(client, entry, working, lock_packages, options, signing_key, install_hints, steps);
    if (key) {
      record_installed(lock_resolved, lock_order, installed_list, entry, *key);
      // The package is already in `installed_list` here, so after a failed write the records are
      // tried once more below.
      if (auto written = write_records(); !written) {
        failure = std::move(written).error();
        break;
      }
      continue;
    }
    // A package whose end was printed ends the run as it is.
    if (key.error().printed_status()) return std::move(key).error();
    const std::string name = name_or_question_mark(entry);
    // Tested before the sweep case, so an optional package that fails during a sweep gets this
    // printed line and no script note.
    if (is_optional) {
      output::process_printer().line(fmt::format("skip optional {}: {}", name, key.error().outermost()), true);
      continue;
    }
    // In a sweep a failed package becomes a note and the next one is tried; otherwise the first
    // failure ends the loop.
    if (state.sweep) {
      script_notes.push_back(steps.self_package_script_note
                                 ? steps.self_package_script_note(name, key.error().outermost())
                                 : plain_script_note(name, key.error().outermost()));
      continue;
    }
    // What was completed before the failure is still recorded; the failed package is not.
    failure = std::move(key).error();
    break;
  }

  Hints permission_hints;
  // Also runs after a failure, because the packages completed before it are in place.
  if (steps.sync_agent_permissions) permission_hints = steps.sync_agent_permissions(client, working);

  // A run that completed nothing has nothing to record.
  if (failure && installed_list.empty()) return std::move(*failure);
  // If this write fails as well, the earlier failure leads and the write error follows as its
  // cause.
  if (auto written = write_records(); !written)
    return failure ? chained(std::move(*failure), written.error()) : std::move(written).error();
  if (failure) return std::move(*failure);

  Hints all;
  append(all, std::move(downgrade_notes));
  if (steps.page_layer_deps_note)
    if (auto note = steps.page_layer_deps_note(reply.body)) all.push_back(std::move(*note));
  append(all, std::move(state.access_notes));
  append(all, std::move(state.skip_notes));
  append(all, std::move(script_notes));
  append(all, std::move(install_hints));
  append(all, hints::server_hints(reply.body));
  append(all, std::move(permission_hints));
  if (auto shadowed = path_shadowing_hint()) all.push_back(std::move(*shadowed));
  // `state.sweep` was set from `installed_versions.has_value()`, which is what allows the
  // dereference below.
  if (state.sweep && steps.changelog_notes)
    append(all, steps.changelog_notes(client.base_url(), installed_list, *installed_versions));
  if (steps.pin_check_notes) append(all, steps.pin_check_notes(client, installed_list, state.prior_index));
  append(all, std::move(platform_notes));

  // Counted before the list is moved into `data`.
  const std::size_t count = installed_list.size();
  Json data = Json::object();
  data["installed"] = std::move(installed_list);
  data["count"] = count;
  output::print_ok_lines({fmt::format("{} package(s) installed. (run: zorv-wiki pkg list)", count)}, std::move(data),
                         std::move(all));
  return ok();
}

}  // namespace zw::pkg
