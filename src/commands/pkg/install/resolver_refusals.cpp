/*
 * Turns a failed resolve reply into one of three results: another pass with a smaller plan, an
 * early success, or an error. During a sweep, the handler takes the packages that block the
 * resolve out of state.requests, using state.prior_index to find which installed packages declare
 * them, and leaves a note for what it skipped. Each next_pass follows at least one removal, so the
 * plan shrinks from pass to pass. The state has to live across passes, because the notes and pass
 * counters build up in it. Outside a sweep the plan is left untouched and the refusal becomes an
 * error with hints about the cause.
 */
#include "commands/pkg/install/resolver_refusals.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace {

// The text after the last slash, or the whole name without one: "acme/motor" and "motor" both give
// "motor". Comparing these tails lets a package be matched after its owner has changed.
std::string_view last_part(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A key of another JSON type counts as missing.
const Json* typed(const Json& body, std::string_view key, bool (Json::*is)() const noexcept) {
  // The object check comes first, so an array or plain text body gives null instead of reaching
  // the lookup. The result points into `body` and is valid only as long as that lives.
  const Json* v = body.is_object() ? json::find(body, key) : nullptr;
  return v != nullptr && (v->*is)() ? v : nullptr;
}

Json to_json(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

// Returns true only if the key was there, so callers can tell whether the plan really shrank. A
// second call with the same key returns false, which makes duplicate names harmless.
bool remove_request(Json& requests, const std::string& key) {
  if (!requests.is_object() || !requests.contains(key)) return false;
  requests.erase(key);
  return true;
}

// A plan that is not an object counts as empty, in line with remove_request, which can take
// nothing out of one.
bool requests_empty(const Json& requests) { return !requests.is_object() || requests.empty(); }

void append(Hints& to, const Hints& from) { to.insert(to.end(), from.begin(), from.end()); }

// The sweep's early end is a success: nothing was updated.
RefusalOutcome early_end(Json data, Hints notes) {
  // The result is printed here, before the caller sees early_end, so the caller must not print a
  // second one.
  output::print_ok(std::move(data), std::move(notes));
  return RefusalOutcome::early_end;
}

// Keeps the HTTP status and the whole reply body in the error data, so the registry's own details
// stay visible beside the hints.
Error error_end(std::uint16_t status, const Json& body, Hints hints) {
  Json data = Json::object();
  data["http_status"] = status;
  data["response"] = body;
  return output::failure(std::move(data), std::move(hints));
}

Json updated_nothing() {
  Json data = Json::object();
  data["updated"] = Json::array();
  return data;
}

// Repeats the first member at the end to close the loop: {a, b} gives "a -> b -> a". `members`
// must not be empty, because front() on an empty vector is undefined; the handler checks this
// before it builds either cycle message.
std::string cycle_text(const std::vector<std::string>& members) {
  return fmt::format("{} -> {}", fmt::join(members, " -> "), members.front());
}

// Names the installed packages that declare each member, since those are the edges to break. Notes
// from earlier passes follow, so packages already skipped are still reported when the sweep ends
// in an error.
Error cycle_error(const SweepState& state, std::uint16_t status, const Json& body,
                  const std::vector<std::string>& members) {
  Hints hints = hints::map_error_to_hints(status, body);
  for (const std::string& m : members)
    for (const auto& [d, r] : declarers_of(state.prior_index, m))
      hints.push_back(hints::make_info_hint("CYCLE_DECLARER", fmt::format("{} declares {}@{}", d, m, r)));
  hints.push_back(hints::add_hint_action(
      hints::make_info_hint("DEPENDENCY_CYCLE", fmt::format("cycle: {}", cycle_text(members))),
      "a cycle is a real error for a deliberate install: break the edge and republish"));
  append(hints, state.access_notes);
  append(hints, state.skip_notes);
  return error_end(status, body, std::move(hints));
}

// The last resort for refusals no other step settled. If the reply names a failing package, its
// page is looked up, which costs one more request, to explain a page that cannot be installed at
// all and to offer the repo download instead.
Error general_error(const ApiClient& client, const SweepState& state, std::uint16_t status, const Json& body) {
  Hints hints = hints::map_error_to_hints(status, body);
  if (const std::optional<std::string> failing = registry_resolve_error(body)) {
    if (const std::optional<std::string> kind = check_installable_page(client, *failing)) {
      const std::string message =
          *kind == "project"
              ? fmt::format("{} is a PROJECT (a factory scaffold layout), not an installable package: clone its "
                            "files and open the layout JSON in the 3D editor",
                            *failing)
              : fmt::format("{} is a hardware page shipping page-layer content (CAD, docs, symbols), with no "
                            "installable build for this platform; its files come via the repo, not install",
                            *failing);
      hints.push_back(hints::add_hint_cmd_owned(
          hints::make_info_hint("NOT_AN_INSTALLABLE_PACKAGE", message),
          fmt::format("zorv-wiki repo download {} --extract", hints::quote_cmd_value(*failing))));
    }
  }
  append(hints, state.access_notes);
  append(hints, state.skip_notes);
  return error_end(status, body, std::move(hints));
}

// The objects of `conflicts`.
std::vector<const Json*> conflict_objects(const Json& body) {
  // The pointers refer to elements inside `body`, so `body` must outlive the list. Elements that
  // are not objects are dropped.
  std::vector<const Json*> out;
  if (const Json* c = typed(body, "conflicts", &Json::is_array))
    for (const Json& e : *c)
      if (e.is_object()) out.push_back(&e);
  return out;
}

// A conflict without a slug still gets a message, with "?" in place of the name.
std::string conflict_slug(const Json& conflict) { return json::string_field(conflict, "slug").value_or("?"); }

// Reads `cycle` at the top level first, then inside `data`. A top-level array wins even when it is
// empty; `data` is consulted only if there is no such array.
std::vector<std::string> cycle_members(const Json& body) {
  if (const Json* c = typed(body, "cycle", &Json::is_array)) return json::string_elements(c);
  if (const Json* data = typed(body, "data", &Json::is_object))
    return json::string_elements(typed(*data, "cycle", &Json::is_array));
  return {};
}

}  // namespace

// Finds the package that could not be resolved. The structured form, a known code with data.slug,
// is preferred; without a slug there, the error text is parsed instead.
std::optional<std::string> registry_resolve_error(const Json& body) {
  const std::optional<std::string> code = body.is_object() ? json::string_field(body, "code") : std::nullopt;
  if (code == "NO_PLATFORM_BUILD" || code == "NO_SATISFYING_VERSION")
    if (const Json* data = typed(body, "data", &Json::is_object))
      if (auto slug = json::string_field(*data, "slug")) return slug;
  const std::optional<std::string> error = body.is_object() ? json::string_field(body, "error") : std::nullopt;
  constexpr std::string_view prefix = "No version of ";
  if (!error || error->size() <= 13 || !error->starts_with(prefix)) return std::nullopt;
  // The name is the first word after the prefix: "No version of acme/motor matches" gives
  // "acme/motor". A first word without a slash is rejected, so ordinary prose is not taken for a
  // package name.
  const std::vector<std::string_view> words = utf8::split_white_space(std::string_view(*error).substr(prefix.size()));
  if (words.empty() || words.front().find('/') == std::string_view::npos) return std::nullopt;
  return std::string(words.front());
}

// Returns "project" or "hardware" for pages that have no installable build, and nothing otherwise.
// A failed request also gives nothing, so callers cannot tell it from an ordinary page and fall
// back to their general message.
std::optional<std::string> check_installable_page(const ApiClient& client, std::string_view name) {
  auto path = request_path("GET", {"/api/pages/", page_segments(name)});
  if (!path) return std::nullopt;
  auto reply = send_request(client, *path);
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json* page = typed(reply->body, "page", &Json::is_object);
  // The page may be wrapped in a `page` object or be the reply body itself; both shapes are
  // accepted.
  const Json& p = page != nullptr ? *page : reply->body;
  if (!p.is_object()) return std::nullopt;
  const std::optional<std::string> kind = json::string_field(p, "kind");
  if (kind == "project" || kind == "board") return "project";
  if (normalize_page_kind(json::string_field(p, "type").value_or("")) == "component") return "hardware";
  return std::nullopt;
}

// Looks for the dependency under its exact name, unlike direct_dependents, which also accepts an
// equal last part. Each result pairs the declaring package with the range it asks for.
std::vector<Declarer> declarers_of(const Json& index, std::string_view dependency) {
  std::vector<Declarer> out;
  if (!index.is_object()) return out;
  for (const auto& [key, entry] : index.items()) {
    const Json* deps = typed(entry, "dependencies", &Json::is_object);
    if (deps == nullptr) continue;
    if (auto range = json::string_field(*deps, dependency)) out.emplace_back(key, *range);
  }
  // Sorting gives the messages built from this list a stable order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> direct_dependents(const Json& index, std::string_view name) {
  std::vector<std::string> out;
  if (!index.is_object()) return out;
  const std::string_view tail = last_part(name);
  for (const auto& [key, entry] : index.items()) {
    const Json* deps = typed(entry, "dependencies", &Json::is_object);
    if (deps == nullptr) continue;
    for (const auto& [dep, range] : deps->items()) {
      // An equal last part is enough, so a package that declares "old/motor" counts as a dependent
      // of "new/motor".
      if (dep == name || last_part(dep) == tail) {
        out.push_back(key);
        // One matching dependency is enough; going on could list the same package twice.
        break;
      }
    }
  }
  return out;
}

// Walks the dependency edges backwards with a work list. If p declares x and q declares p, asking
// for x gives {p, q}. In a cycle the result can contain `name` itself.
std::vector<std::string> transitive_dependents(const Json& index, std::string_view name) {
  std::vector<std::string> work = direct_dependents(index, name);
  std::set<std::string> result;
  while (!work.empty()) {
    std::string x = std::move(work.back());
    work.pop_back();
    // A package seen before is not expanded again. Without this check a dependency cycle would
    // keep the loop running forever.
    if (!result.insert(x).second) continue;
    for (std::string& d : direct_dependents(index, x)) work.push_back(std::move(d));
  }
  return {result.begin(), result.end()};
}

// An exact key wins and is returned alone. Otherwise each key with the same last part is returned,
// which can be several. The names are copies, so the caller may erase from `requests` while
// looping over them.
std::vector<std::string> plan_names_matching(const Json& requests, std::string_view name) {
  if (!requests.is_object()) return {};
  if (requests.contains(std::string(name))) return {std::string(name)};
  std::vector<std::string> out;
  const std::string_view tail = last_part(name);
  for (const auto& [key, spec] : requests.items())
    if (last_part(key) == tail) out.push_back(key);
  return out;
}

Hint renamed_package_note(std::string_view name) {
  const std::size_t slash = name.find('/');
  const std::string_view owner = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
  const std::string_view slug = slash == std::string_view::npos ? name : name.substr(slash + 1);
  Hint hint = hints::make_warn_hint("STALE_INSTALL",
                                    fmt::format("{} is installed but the registry no longer resolves it -- skipped", name));
  // For "acme/motor" the suggestion is "acme/zorv-motor". A name without an owner, or one that
  // already has the prefix, would give a useless suggestion, so it gets the general advice.
  if (!owner.empty() && !slug.starts_with("zorv-"))
    hint = hints::add_hint_action(
        std::move(hint), fmt::format("likely renamed (June slug consolidation) -- try reinstalling as {}/zorv-{}, or "
                                     "search to confirm the current name",
                                     owner, slug));
  else
    hint = hints::add_hint_action(std::move(hint), "reinstall under its current name, or search to find it");
  // Searches for the name without its owner, so that the package can also be found under another
  // one.
  return hints::add_hint_cmd_owned(std::move(hint),
                                   fmt::format("zorv-wiki discover search -q {}", hints::quote_cmd_value(slug)));
}

std::vector<std::string> collect_slugs(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& e : *value)
    if (e.is_object())
      if (auto slug = json::string_field(e, "slug")) out.push_back(std::move(*slug));
  return out;
}

std::vector<std::string> format_declarers(const std::vector<Declarer>& declarers) {
  std::vector<std::string> out;
  for (const auto& [name, range] : declarers) out.push_back(fmt::format("{} (declares {})", name, range));
  return out;
}

// The steps run in a fixed order and the first that settles the refusal returns. A step that
// removes nothing falls through to the later ones, which may still settle it or report the error.
Result<RefusalOutcome> handle_resolve_refusal(const ApiClient& client, SweepState& state, std::uint16_t status,
                                              const Json& body) {
  // 1. Packages the registry no longer resolves.
  const std::vector<std::string> missing = json::string_elements(typed(body, "missing", &Json::is_array));
  // Steps 1 and 2 need no pass limit: they ask for another pass only after removing a request, and
  // the plan is finite.
  if (state.sweep && !missing.empty()) {
    bool removed = false;
    for (const std::string& name : missing) {
      // remove_request stands on the left of || on purpose. The other way round, || would skip the
      // call once `removed` is true, and only the first package would be taken out. The later
      // loops rely on the same order.
      removed = remove_request(state.requests, name) || removed;
      state.access_notes.push_back(renamed_package_note(name));
    }
    // With nothing left to request, another resolve would be pointless, so the sweep ends here as
    // a success that lists the skipped names.
    if (requests_empty(state.requests)) {
      Json data = updated_nothing();
      data["skipped"] = to_json(missing);
      return early_end(std::move(data), state.access_notes);
    }
    if (removed) return RefusalOutcome::next_pass;
  }

  // 2. Packages the caller may not read.
  const std::vector<std::string> forbidden = collect_slugs(typed(body, "forbidden", &Json::is_array));
  if (state.sweep && !forbidden.empty()) {
    bool removed = false;
    for (const std::string& f : forbidden) {
      // The registry may report a name under its present owner while the plan holds the old one:
      // "org/tool" then matches the request "me/tool", and the message below explains the
      // transfer.
      for (const std::string& n : plan_names_matching(state.requests, f)) {
        removed = remove_request(state.requests, n) || removed;
        const std::string message =
            n == f ? fmt::format("no read access to {} (private to its org): left it at its installed version and "
                                 "continued the sweep",
                                 f)
                   : fmt::format("no read access to {} (private to its org): installed here as {} -- the page was "
                                 "transferred. Left it at its installed version and continued the sweep",
                                 f, n);
        Hint hint = hints::add_hint_action(hints::make_warn_hint("ACCESS_SKIPPED", message),
                                           "if this container should track it, get this identity added to the "
                                           "owning org; if not, uninstall it so the sweep stops asking");
        state.access_notes.push_back(hints::add_hint_cmd_owned(
            std::move(hint), fmt::format("zorv-wiki pkg uninstall {}", hints::quote_cmd_value(n))));
      }
    }
    if (requests_empty(state.requests)) {
      Json data = updated_nothing();
      data["skipped"] = to_json(forbidden);
      return early_end(std::move(data), state.access_notes);
    }
    if (removed) return RefusalOutcome::next_pass;
  }

  // The lambda reads the state when it is called, so it includes notes added after this point.
  // Access notes come before skip notes.
  const auto notes_so_far = [&state] {
    Hints all = state.access_notes;
    append(all, state.skip_notes);
    return all;
  };

  // 3. Conflicting ranges: leave their declarers where they are.
  const std::vector<const Json*> conflicts = conflict_objects(body);
  if (state.sweep && state.conflict_passes < kMaxConflictPasses && !conflicts.empty()) {
    // The pass is counted even if no declarer can be removed.
    ++state.conflict_passes;
    bool removed = false;
    for (const Json* conflict : conflicts) {
      const std::string slug = conflict_slug(*conflict);
      const std::vector<std::string> specs = json::string_elements(typed(*conflict, "allSpecs", &Json::is_array));
      const std::vector<Declarer> declarers = declarers_of(state.prior_index, slug);
      // The declaring packages are removed, not the one in conflict, because it is their ranges
      // that cannot be met together.
      for (const Declarer& d : declarers) removed = remove_request(state.requests, d.first) || removed;
      // The joined view refers to a temporary list, which lives until the end of this statement.
      // Formatting it to a string here is required; a view kept in a variable would dangle.
      const std::string declarer_text =
          declarers.empty() ? std::string("(no local declarer found)")
                            : fmt::format("{}", fmt::join(format_declarers(declarers), ", "));
      state.skip_notes.push_back(hints::add_hint_action(
          hints::make_warn_hint("CONFLICT_SKIPPED",
                                fmt::format("dependency conflict on {} (specs: {}): left the declaring package(s) at "
                                            "their installed versions and continued the sweep -- {}",
                                            slug, fmt::join(specs, ", "), declarer_text)),
          "a declarer's range excludes the dep's current release; widen/bump that range in the declaring package "
          "and republish, then re-run pkg update"));
    }
    if (requests_empty(state.requests)) return early_end(updated_nothing(), notes_so_far());
    if (removed) return RefusalOutcome::next_pass;
  }

  // 4. A dependency cycle.
  const std::vector<std::string> cycle = cycle_members(body);
  if (!cycle.empty()) {
    // A deliberate install reports the cycle at once; a sweep does so only when its passes are
    // used up.
    if (!state.sweep || state.cycle_passes >= kMaxCyclePasses) return cycle_error(state, status, body, cycle);
    ++state.cycle_passes;
    bool removed = false;
    for (const std::string& m : cycle) removed = remove_request(state.requests, m) || removed;
    // The cycle may lie wholly among dependencies that were not requested themselves. With the
    // cycle a -> b -> a and a plan holding only c, which declares a, the loop above removes
    // nothing and this one removes c.
    if (!removed)
      for (const std::string& m : cycle)
        for (const Declarer& d : declarers_of(state.prior_index, m))
          removed = remove_request(state.requests, d.first) || removed;
    state.skip_notes.push_back(hints::add_hint_action(
        hints::make_warn_hint("CYCLE_SKIPPED", fmt::format("dependency cycle {}: left the involved package(s) at "
                                                           "their installed versions and continued the sweep",
                                                           cycle_text(cycle))),
        "break the cycle: a package must never depend on something that (transitively) depends on it back. "
        "Remove the offending edge, or move the shared piece into a third package both depend on, then republish "
        "and re-run pkg update"));
    if (requests_empty(state.requests)) return early_end(updated_nothing(), notes_so_far());
    if (removed) return RefusalOutcome::next_pass;
    return cycle_error(state, status, body, cycle);
  }

  // 5. Missing packages that the sweep could not take out.
  if (!missing.empty()) return output::http_failure(status, body);

  // 6. Conflicts that were not swept.
  if (!conflicts.empty()) {
    // Reached outside a sweep, after the last allowed pass, or when no declarer of the conflicting
    // packages was in the plan.
    Hints hints = hints::map_error_to_hints(status, body);
    for (const Json* conflict : conflicts) {
      const std::string slug = conflict_slug(*conflict);
      for (const auto& [d, r] : declarers_of(state.prior_index, slug))
        hints.push_back(hints::make_info_hint("CONFLICT_DECLARER", fmt::format("{} declares {}@{}", d, slug, r)));
    }
    return error_end(status, body, std::move(hints));
  }

  // 7 and 8. A package without a satisfying release or build.
  if (!state.sweep || state.unresolvable_passes >= kMaxUnresolvablePasses)
    return general_error(client, state, status, body);
  const std::optional<std::string> failing = registry_resolve_error(body);
  if (!failing) return general_error(client, state, status, body);
  ++state.unresolvable_passes;
  std::vector<std::string> removed;
  // Takes out the failing package and whatever depends on it, even indirectly: if p needs it and q
  // needs p, leaving q in the plan could bring the same failure back. A name found twice is
  // recorded once, since its second removal returns false.
  std::vector<std::string> candidates = plan_names_matching(state.requests, *failing);
  for (std::string& d : transitive_dependents(state.prior_index, *failing)) candidates.push_back(std::move(d));
  for (const std::string& c : candidates)
    if (remove_request(state.requests, c)) removed.push_back(c);
  // Without a removal the next pass would send the same plan again, so this ends as an error.
  if (removed.empty()) return general_error(client, state, status, body);
  std::sort(removed.begin(), removed.end());
  const std::string joined = fmt::format("{}", fmt::join(removed, ", "));
  // The page lookup only chooses the wording of the note; the requests are already removed, so a
  // failed lookup does not stop the sweep.
  if (const std::optional<std::string> kind = check_installable_page(client, *failing)) {
    state.skip_notes.push_back(hints::add_hint_action(
        hints::make_warn_hint("NOT_INSTALLABLE_SKIPPED",
                              fmt::format("{} is a page-layer {} page with no installable build for this platform; "
                                          "left its declarer(s) at their installed versions and continued the "
                                          "sweep: {}",
                                          *failing, *kind, joined)),
        "the board -> library -> component dependency graph is data for BOM tooling, and those pages' files come "
        "via the repo, not install. If the declarer's software should keep updating, move it to a page without "
        "hardware dependencies"));
  } else {
    const std::string error =
        body.is_object() ? json::string_field(body, "error").value_or("unresolvable dependency")
                         : std::string("unresolvable dependency");
    state.skip_notes.push_back(hints::add_hint_action(
        hints::make_warn_hint("UNRESOLVABLE_SKIPPED",
                              fmt::format("{}: left the declaring package(s) at their installed versions and "
                                          "continued the sweep: {}",
                                          error, joined)),
        "fix or republish the unresolvable dependency, then re-run pkg update"));
  }
  // Here `skipped` lists the requests that were removed, not the dependency that failed; the note
  // carries that cause.
  if (requests_empty(state.requests)) {
    Json data = updated_nothing();
    data["skipped"] = to_json(removed);
    return early_end(std::move(data), notes_so_far());
  }
  return RefusalOutcome::next_pass;
}

}  // namespace zw::pkg
