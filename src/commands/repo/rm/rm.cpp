/*
 * Removes files and folders from a page's repository. run_rm first has plan_repo_rm check the
 * paths without any request, and a refusal ends the command there. A single file without a message
 * goes out as one DELETE; everything else goes through bulk_remove, which posts all the paths in
 * one call. The DELETE road falls back to the bulk one when the wiki finds no such file, since the
 * path may be a folder. Both roads report success through print_rm_result.
 */
#include "client/request_path.h"
#include "commands/repo/rm/rm.h"

#include <fmt/format.h>

#include "client/page_ref.h"
#include "commands/repo/clone_support.h"
#include "commands/repo/repo_files.h"
#include "commands/repo/repo_handlers.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::repo {

using namespace hints;

// Sends the request and returns the reply whatever its status; callers must test it before reading
// the body as a result. "message" is left out of the body when none was given.
Result<JsonReply> remove_repo_paths(const ApiClient& client, std::string_view reference,
                                    const std::vector<std::string>& paths, const std::optional<std::string>& message) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(reference, "POST"));
  Json body{{"paths", paths}};
  if (message) body["message"] = *message;
  return client.post_json(ZW_TRY(request_path("POST", {"/api/pages/", page_ref, "/files/delete"})), body);
}

Hint rm_too_many_paths(std::size_t count) {
  Hint h = make_error_hint("TOO_MANY_PATHS", fmt::format("{} paths in one call; the wiki takes {}", count, kRmMaxPaths));
  return add_hint_action(std::move(h), "name folders instead of their files: a folder path (boards/) removes everything "
                                       "under it");
}

namespace {

// Compares whole segments, so "docs/../a" and "docs/.." match while "a..b" does not. After a
// trailing "/" the last segment is empty, which is harmless.
bool has_dotdot_segment(std::string_view path) {
  std::size_t i = 0;
  while (true) {
    const std::size_t j = path.find('/', i);
    if (path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i) == "..") return true;
    if (j == std::string_view::npos) return false;
    i = j + 1;
  }
}

// Trailing slashes are ignored so that "page.json/" is caught too. Just the top-level file counts:
// "docs/page.json" is an ordinary path.
bool names_manifest(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path == "page.json";
}

}  // namespace

Result<void> print_rm_result(std::uint16_t status, Json reply, std::string_view reference) {
  if (!is_2xx(status)) return output::http_failure_for_ref(status, reply, reference);
  // The wiki's own hint is taken out before the reply is printed, as this function supplies its
  // own hints below.
  if (reply.is_object()) json::swap_remove(reply, "hint");
  const std::vector<std::string> removed = json::string_elements(json::find(reply, "removed"));
  const std::vector<std::string> missing = json::string_elements(json::find(reply, "missing"));
  std::string commit;
  // The commit is shortened to 8 characters for display; the reply keeps the full value. If the
  // field is absent, the text stays empty.
  if (auto c = json::string_field(reply, "commit")) commit = std::string(utf8::take_chars(*c, 8));
  std::vector<std::string> lines;
  lines.push_back(fmt::format("removed {} path{} from {} in commit {}", removed.size(), removed.size() == 1 ? "" : "s",
                              reference, commit));
  for (const auto& p : removed) lines.push_back("  - " + p);
  if (!missing.empty()) lines.push_back("not there (skipped): " + join(missing, ", "));
  const std::string quoted = quote_cmd_value(reference);
  Hints hints;
  if (!missing.empty()) {
    // The hint asks for 10 names at the most, while the line printed above joins them all.
    Hint h = make_info_hint("PATHS_MISSING", fmt::format("{} path{} not at the latest commit and skipped: {}",
                                                         missing.size(), missing.size() == 1 ? " was" : "s were",
                                                         join_first(missing, ", ", 10)));
    hints.push_back(add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo ls {}", quoted)));
  }
  Hint stays = make_info_hint("REMOVED_STAYS_IN_HISTORY",
                              "removed paths stay readable at older commits; to take them out of every commit (a "
                              "secret, private data), purge them");
  hints.push_back(add_hint_cmd_owned(std::move(stays), fmt::format("zorv-wiki repo purge {} <file>...", quoted)));
  // The reply is moved away last: the names and the commit were copied out of it earlier.
  output::print_ok_lines(lines, std::move(reply), std::move(hints));
  return {};
}

// Returns either a plan or the first refusal found. The checks run in a fixed order: no paths, bad
// path, manifest, too many paths. One bad path refuses the whole call, so nothing is removed in
// part.
std::variant<RmPlan, RmRefusal> plan_repo_rm(const Rm& rm) {
  RmPlan plan;
  for (const auto& given : rm.paths) {
    std::string p = normalize_repo_path(given);
    // Paths that normalize to nothing are dropped here, and the later checks and the count see
    // just what remains. Repeated paths are kept and counted each time.
    if (!p.empty()) plan.paths.push_back(std::move(p));
  }
  const std::string quoted = quote_cmd_value(rm.reference);
  if (plan.paths.empty()) {
    Hint h = make_error_hint("PATHS_REQUIRED", "name at least one file or folder to remove");
    h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo rm {} <path> [<path>...]", quoted));
    return RmRefusal{Json{{"ref", rm.reference}}, std::move(h)};
  }
  for (const auto& p : plan.paths) {
    // A path ending at "." names the folder before it or the whole repository: a delete never
    // guesses which.
    const bool climbs = has_dotdot_segment(p), ends_at_dot = p == "." || p.ends_with("/.");
    // When both faults apply, as in "../.", the message about climbing out is the one used.
    if (!climbs && !ends_at_dot) continue;
    Hint h = make_error_hint("BAD_FILE_PATH", climbs ? fmt::format("'{}' climbs out of the repo", p)
                                                     : fmt::format("'{}' ends at '.', which names no file", p));
    h = add_hint_action(std::move(h), climbs ? "paths are repo-relative, with no '..'"
                                             : "name the file, or a folder with a trailing '/' (docs/) to remove "
                                               "everything under it");
    return RmRefusal{Json{{"ref", rm.reference}, {"path", p}}, std::move(h)};
  }
  // A separate loop, so a malformed path anywhere in the list is reported before the manifest is.
  for (const auto& p : plan.paths) {
    if (!names_manifest(p)) continue;
    Hint h = make_error_hint("PAGE_JSON_PROTECTED", "page.json is the page manifest and cannot be deleted");
    h = add_hint_action(std::move(h), "leave it out; edit it instead");
    h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki page edit {}", quoted));
    return RmRefusal{Json{{"ref", rm.reference}}, std::move(h)};
  }
  if (plan.paths.size() > kRmMaxPaths)
    return RmRefusal{Json{{"ref", rm.reference}, {"given", plan.paths.size()}, {"max", kRmMaxPaths}},
                     rm_too_many_paths(plan.paths.size())};
  // "docs/a.md" alone qualifies. "docs/" names a folder, two paths need one shared commit, and the
  // DELETE request has no place for a message, so those take the bulk road.
  plan.one_file = plan.paths.size() == 1 && !plan.paths.front().ends_with('/') && !rm.message;
  return plan;
}

namespace {

// The bulk road. `first_404`, on the folder fallback of the one-file road, is what prints when
// the wiki has no bulk route.
Result<int> bulk_remove(const ApiClient& client, const Rm& rm, const std::vector<std::string>& paths,
                        const std::optional<std::string>& message, const JsonReply* first_404) {
  // The canonical reference is used for the request, the printed result and the suggested command
  // alike.
  const std::string canonical = canonical_page_ref(client, rm.reference);
  JsonReply reply = ZW_TRY(remove_repo_paths(client, canonical, paths, message));
  if (is_missing_endpoint(reply.status, reply.body)) {
    // The user named one path and it was not found, so that first answer says more than the lack
    // of a bulk route.
    if (first_404) return output::http_failure_for_ref(first_404->status, first_404->body, rm.reference);
    Hint h = make_error_hint("BULK_DELETE_UNAVAILABLE",
                             "this wiki has no bulk delete yet, so more than one path, a folder, or --message cannot "
                             "go in one commit; nothing was removed");
    h = add_hint_action(std::move(h), "remove one file per call until the wiki is updated");
    h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo rm {} <path>", quote_cmd_value(canonical)));
    return output::failure(Json{{"ref", canonical}, {"paths", paths}}, {std::move(h)});
  }
  ZW_TRY_VOID(print_rm_result(reply.status, std::move(reply.body), canonical));
  return 0;
}

// A 404 alone could also mean that something else is missing, such as the page, so the error text
// has to begin with the expected words as well.
bool is_file_not_found(const JsonReply& reply) {
  if (reply.status != 404) return false;
  auto error = json::string_field(reply.body, "error");
  return error && error->starts_with("File not found");
}

}  // namespace

Result<int> run_rm(const Rm& rm, const ApiClient& client) {
  auto planned = plan_repo_rm(rm);
  if (auto* refusal = std::get_if<RmRefusal>(&planned))
    return output::failure(std::move(refusal->data), {std::move(refusal->hint)});
  // Refers into `planned`, which lives to the end of the function.
  const RmPlan& plan = std::get<RmPlan>(planned);
  if (!plan.one_file) return bulk_remove(client, rm, plan.paths, rm.message, nullptr);

  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(rm.reference, "DELETE"));
  JsonReply reply = ZW_TRY(client.delete_json(
      ZW_TRY(request_path("DELETE", {"/api/pages/", page_ref, "/files/", file_segments(plan.paths.front())}))));
  if (is_2xx(reply.status)) {
    ZW_TRY_VOID(print_rm_result(reply.status, std::move(reply.body), rm.reference));
    return 0;
  }
  // The path may name a folder: the bulk road removes those.
  if (is_file_not_found(reply)) return bulk_remove(client, rm, plan.paths, std::nullopt, &reply);
  // Reached when the DELETE failed for a reason other than a missing file; trying the bulk road
  // would not be justified by such an answer.
  return output::http_failure_for_ref(reply.status, reply.body, rm.reference);
}

}  // namespace zw::repo
