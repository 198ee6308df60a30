/*
 * Removes paths from a page's whole history, with a preview and a confirmation before anything is
 * sent. purge_repo_paths runs the steps in order: it resolves the page to its canonical name,
 * cleans and checks the paths, asks the wiki what each one touches, sorts them into purgeable and
 * skipped, obtains the confirmation and posts the request. The preview entries feed the text on
 * standard error, the JSON data and the final hints alike. The requests before the confirmation
 * are all GETs, so stopping at any earlier step leaves the page as it was.
 */
#include "commands/repo/purge/purge.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/repo/repo_files.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "commands/common/helper_io.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::repo {

using namespace hints;

// Three cases, tested in this order: commits in the default branch's log, presence at another
// branch's tip, or neither. The order matters because preview_entries looks at the other branches
// only for paths without commits.
std::string describe_purge_path(const PurgePreviewEntry& e) {
  if (e.commits > 0) {
    // The log request is limited to kPurgeLogLimit entries, so a count that reaches the limit may
    // stand for more and is shown with a "+". A count of 1 has its own wording.
    std::string count = e.commits == 1              ? std::string("1 commit")
                        : e.commits < kPurgeLogLimit ? fmt::format("{} commits", e.commits)
                                                     : fmt::format("{}+ commits", kPurgeLogLimit);
    return fmt::format("  {}: {} {} it; {}", e.path, count, e.commits == 1 ? "touches" : "touch",
                       e.at_head ? "present at HEAD, so it is removed from HEAD too" : "already deleted at HEAD");
  }
  if (!e.branches.empty()) {
    std::string names;
    for (std::size_t i = 0; i < e.branches.size(); ++i) names += (i ? ", " : "") + e.branches[i];
    return fmt::format("  {}: not in the default branch's history; on {} {}, whose commits are rewritten without it",
                       e.path, e.branches.size() == 1 ? "branch" : "branches", names);
  }
  return fmt::format("  {}: in no branch's history (default branch log, and every branch's tip); skipped", e.path);
}

namespace {

// Paths placed in a suggested command, each quoted when the shell would split or expand it.
std::string command_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> quoted;
  quoted.reserve(paths.size());
  for (const auto& p : paths) quoted.push_back(quote_cmd_value(p));
  return join(quoted, " ");
}

// `commits_capped` tells a script that `commits` is a lower bound, as the "+" does in the text.
Json preview_json(const std::vector<PurgePreviewEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries)
    out.push_back(Json{{"path", e.path},
                       {"commits", e.commits},
                       {"commits_capped", e.commits >= kPurgeLogLimit},
                       {"at_head", e.at_head},
                       {"branches", e.branches}});
  return out;
}

// Decides what is sent. It must agree with describe_purge_path, whose last case tells the user
// that the path is skipped.
bool is_purgeable(const PurgePreviewEntry& e) { return e.commits > 0 || !e.branches.empty(); }

}  // namespace

Hints purge_stale_clones_notice(std::string_view canonical, const std::vector<std::string>& at_head, bool is_public) {
  Hints hints;
  // The re-push advice is given only when the purge took something out of HEAD; paths that were
  // already deleted there need no replacement.
  if (!at_head.empty()) {
    Hint h = make_warn_hint("PURGE_REPUSH",
                            fmt::format("{} existed at HEAD and is now gone from it too: re-push the clean version of "
                                        "anything that should still be on the page",
                                        join(at_head, ", ")));
    hints.push_back(add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo push {} --files {}",
                                                                 quote_cmd_value(canonical), command_paths(at_head))));
  }
  hints.push_back(make_info_hint("PURGE_STALE_CLONES",
                                 "every commit sha on the page changed and the old ones no longer resolve: local "
                                 "clones, saved shas and ?ref= links are stale; clone or pull again"));
  // A page that is private now may have been public earlier, so the cache note is given in both
  // cases and only its wording changes.
  hints.push_back(make_info_hint(
      "PURGE_CDN_CACHE",
      is_public ? "this page is public: file URLs already cached at Cloudflare under ?v=<commit> are not purged by this "
                  "and can be served for up to 24 h; purge those URLs at the edge if that matters"
                : "if this page was ever public, file URLs cached at Cloudflare under ?v=<commit> are not purged by "
                  "this and can be served for up to 24 h; purge those URLs at the edge if that matters"));
  return hints;
}

std::vector<std::string> prepare_purge_paths(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& g : given) {
    std::string p = normalize_repo_path(g);
    // Duplicates are judged after normalizing, so two spellings of one path are sent once. The
    // first occurrence keeps its place in the order.
    if (seen.insert(p).second) out.push_back(std::move(p));
  }
  return out;
}

bool is_bad_purge_path(std::string_view path) {
  // Expects a path already through normalize_repo_path. The ".." test matches anywhere, so
  // "a..b.txt" is refused as well, while page.json is refused only at the top level:
  // "docs/page.json" passes.
  return path.empty() || path.find("..") != std::string_view::npos || path == "page.json";
}

namespace {

// The page as the wiki names it: purges go to its canonical owner and slug.
struct PurgePage {
  bool is_public = false;
  std::string canonical;   // "<owner>/<slug>"
  // Both segments are set on every page that resolve_purge_page returns successfully, which is why
  // later code dereferences them without a test.
  std::optional<PathSegment> owner_segment;  // the owner and slug from the reply, checked once
  std::optional<PathSegment> slug_segment;
  std::string canon_cmd;   // the same quoted for a command
};

// Looks the typed reference up with a GET and takes owner and slug from the reply, so the later
// requests and the confirmation use the wiki's own name for the page.
Result<PurgePage> resolve_purge_page(const ApiClient& client, const Purge& purge) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(purge.reference, "GET"));
  JsonReply page_reply = ZW_TRY(client.get_json(ZW_TRY(request_path("GET", {"/api/pages/", page_ref}))));
  if (!is_2xx(page_reply.status)) return output::http_failure(page_reply.status, page_reply.body);
  const Json* page_member = json::find(page_reply.body, "page");
  // The page's fields may sit under a "page" member or at the top of the reply; both shapes are
  // read.
  const Json& page = page_member && page_member->is_object() ? *page_member : page_reply.body;
  const auto owner = json::string_field(page, "owner");
  const auto slug = json::string_field(page, "slug");
  // An empty name is refused like a missing one, since either would build a request path that
  // names no page.
  if (!owner || owner->empty() || !slug || slug->empty())
    return Error::format("could not resolve {} to an <owner>/<slug>; nothing was purged", purge.reference);
  PurgePage out;
  // An absent visibility compares unequal and counts as not public, which selects the cautious "if
  // this page was ever public" wording of the cache note.
  out.is_public = json::string_field(page, "visibility") == std::optional<std::string>("public");
  out.canonical = fmt::format("{}/{}", *owner, *slug);
  // The owner and slug from the reply go into paths as two encoded segments.
  out.owner_segment = ZW_TRY(PathSegment::of(*owner, "POST", SegmentSource::reply));
  out.slug_segment = ZW_TRY(PathSegment::of(*slug, "POST", SegmentSource::reply));
  out.canon_cmd = quote_cmd_value(out.canonical);
  return out;
}

// What each path touches: the default branch's log for it, whether HEAD holds it, and for a path
// without commits the other branches whose tip holds it.
Result<std::vector<PurgePreviewEntry>> preview_entries(const ApiClient& client, const PurgePage& page,
                                                       const std::vector<std::string>& paths) {
  // Best effort: a failed head listing only shrinks the preview.
  const std::vector<std::string> head =
      list_page_files_recursive(client, *page.owner_segment, *page.slug_segment, std::nullopt)
          .value_or(std::vector<std::string>{});
  // Put into a set because every path is looked up in it. If the head listing failed, the set is
  // empty and no path is marked as present at HEAD.
  const std::set<std::string> at_head_set(head.begin(), head.end());

  std::vector<PurgePreviewEntry> entries;
  for (const auto& p : paths) {
    JsonReply log = ZW_TRY(client.get_json(
        ZW_TRY(request_path("GET", {"/api/pages/", *page.owner_segment, "/", *page.slug_segment, "/log"}))
            .with_query(build_query_string({{"path", p}, {"limit", std::to_string(kPurgeLogLimit)}}))));
    // A refused log request ends the whole preview, unlike a failed head listing: without the log
    // a path would look untouched and be skipped.
    if (!is_2xx(log.status)) return output::http_failure(log.status, log.body);
    const Json* list = json::find(log.body, "log");
    // The number of commits is the length of the returned log, and a reply without a log array
    // counts as 0. The branches start empty and are filled in below.
    PurgePreviewEntry e{p, {}, list && list->is_array() ? list->size() : 0, at_head_set.contains(p)};
    entries.push_back(std::move(e));
  }

  // The other branches are consulted only when some path has no commits in the default log, which
  // saves a file listing per branch in the usual case.
  if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.commits == 0; })) {
    JsonReply branches = ZW_TRY(client.get_json(
        ZW_TRY(request_path("GET", {"/api/pages/", *page.owner_segment, "/", *page.slug_segment, "/branches"}))));
    // A refused branch listing just leaves `branches` empty, so such paths end up as skipped. A
    // request that fails outright is still returned as an error by ZW_TRY.
    const Json* list = is_2xx(branches.status) ? json::find(branches.body, "branches") : nullptr;
    if (list && list->is_array()) {
      for (const Json& b : *list) {
        const Json* is_default = json::find(b, "is_default");
        // The default branch's log has already answered for it.
        if (is_default && is_default->is_boolean() && is_default->get<bool>()) continue;
        const auto name = json::string_field(b, "name");
        if (!name) continue;
        const auto tip = list_page_files_recursive(client, *page.owner_segment, *page.slug_segment, *name);
        // A branch whose files cannot be listed is passed over, so a path found only there is
        // reported as being in no branch's history.
        if (!tip) continue;
        const std::set<std::string> tip_set(tip->begin(), tip->end());
        // Only the tip is compared. A file that was deleted earlier on a side branch is therefore
        // not found here.
        for (auto& e : entries)
          if (e.commits == 0 && tip_set.contains(e.path)) e.branches.push_back(*name);
      }
    }
  }
  return entries;
}

// One line of the preview on standard error. Values from the reply lose what a terminal would act on.
void preview_line(const HelperIo& io, std::string_view line) {
  // Stripping applies only when a terminal reads the output; a pipe or file receives the line
  // unchanged.
  std::string text = io.err->is_terminal() ? output::strip_terminal_controls(line) : std::string(line);
  text += '\n';
  io.err->write(text);
}

// The typed confirmation (the canonical reference), or --yes; under --json without --yes nothing
// is sent.
Result<std::string> confirm_purge(const Purge& purge, const HelperIo& io, const PurgePage& page, const Json& preview,
                                  const std::vector<std::string>& purgeable) {
  const std::string& canonical = page.canonical;
  // --yes stands in for typing the name, so the request body carries the same `confirm` value in
  // both cases.
  if (purge.yes) return canonical;
  // Comes before the prompt, because a script reading JSON has nobody to answer it. The failure
  // carries the preview and a ready command that lists only the purgeable paths.
  if (io.json_mode) {
    Hint h = make_error_hint("PURGE_NEEDS_CONFIRM",
                             "a history purge cannot be undone; under --json pass --yes after reviewing the preview "
                             "(nothing was sent)");
    h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo purge {} {} --yes --json", page.canon_cmd,
                                                     command_paths(purgeable)));
    return output::failure(Json{{"ref", canonical}, {"preview", preview}, {"purged", Json::array()}},
                           {std::move(h)}, 2);
  }
  std::string prompt = fmt::format("Type or paste {} to purge (Enter aborts): ", canonical);
  if (io.err->is_terminal()) prompt = output::strip_terminal_controls(prompt);
  io.err->write(prompt);
  // The prompt has no newline at its end, so it is flushed explicitly before the program waits for
  // input.
  io.err->flush();
  const std::string line = ZW_TRY(io.read_line());
  // Trimming makes a line of blanks count as a plain Enter, which aborts. Other input is returned
  // without its surrounding spaces and becomes `confirm` in the request.
  std::string confirm = std::string(utf8::trim(line));
  if (confirm.empty()) return Error("aborted: nothing was purged (to skip the prompt pass --yes)");
  return confirm;
}

// The purge's reply as lines and data.
void print_purge_result(const Json& r, const PurgePage& page, const Json& preview,
                        const std::vector<std::string>& skipped, const std::vector<std::string>& at_head) {
  const std::string& canonical = page.canonical;
  std::vector<std::string> purged;
  // Reports what the wiki says it purged, not what was asked for; items that are not strings are
  // dropped.
  if (const Json* list = json::find(r, "purged"); list && list->is_array())
    for (const Json& p : *list)
      if (p.is_string()) purged.push_back(p.get<std::string>());
  const Json* pruned = json::find(r, "blobs_pruned");
  const Json* evicted = json::find(r, "blobs_evicted");
  const Json* refs = json::find(r, "refs");
  const Json* server_hint = json::find(r, "hint");

  std::vector<std::string> lines;
  lines.push_back(fmt::format("purged from every commit of {}: {}", canonical, join(purged, ", ")));
  // The text shows 0 for a missing number, while the data further down keeps null, so a script can
  // still tell "none" from "not reported".
  lines.push_back(fmt::format("blobs pruned: {}   cached copies evicted: {}",
                              json::non_negative_integer(pruned).value_or(0),
                              json::non_negative_integer(evicted).value_or(0)));
  // Each ref is shown with the first 12 characters of its new value. A value that is not a string,
  // such as null, leaves the place after the arrow empty; the data keeps the full values.
  if (refs && refs->is_object())
    for (const auto& [name, value] : refs->items())
      lines.push_back(fmt::format(
          "  {} -> {}", name,
          value.is_string() ? std::string(utf8::take_chars(value.get_ref<const std::string&>(), 12)) : std::string()));
  if (!skipped.empty()) lines.push_back("skipped (in no branch's history): " + join(skipped, ", "));

  Json data = Json::object();
  // The data takes over the reply's members unshortened, and members the reply lacks become null
  // or, for `refs`, an empty object, so the keys are the same after every purge.
  data["ref"] = canonical;
  data["purged"] = purged;
  data["skipped"] = skipped;
  data["preview"] = preview;
  data["server_hint"] = server_hint ? *server_hint : Json(nullptr);
  data["blobs_pruned"] = pruned ? *pruned : Json(nullptr);
  data["blobs_evicted"] = evicted ? *evicted : Json(nullptr);
  data["refs"] = refs ? *refs : Json::object();
  output::print_ok_lines(lines, std::move(data), purge_stale_clones_notice(canonical, at_head, page.is_public));
}

}  // namespace

// Every ZW_TRY here hands its error to the caller at once. The POST near the end is the only step
// that changes anything, so an error from any step above it means that nothing was purged.
Result<int> purge_repo_paths(const ApiClient& client, const Purge& purge, const HelperIo& io) {
  const PurgePage page = ZW_TRY(resolve_purge_page(client, purge));
  const std::string& canonical = page.canonical;

  const std::vector<std::string> paths = prepare_purge_paths(purge.paths);
  std::vector<std::string> bad;
  // All bad paths are gathered first, so the user sees them together, and one bad path stops the
  // run before any log is requested.
  for (const auto& p : paths)
    if (is_bad_purge_path(p)) bad.push_back(p);
  if (!bad.empty())
    return output::failure(
        Json{{"ref", canonical}, {"bad_paths", bad}},
        {make_error_hint("BAD_FILE_PATH",
                         "paths are repo-relative and exact: no '..', no directories or globs, and page.json cannot "
                         "be purged")});

  const std::vector<PurgePreviewEntry> entries = ZW_TRY(preview_entries(client, page, paths));
  const Json preview = preview_json(entries);
  auto err = [&](std::string_view line) { preview_line(io, line); };
  // Under --json these lines are left out; the same facts travel as `preview` in the data.
  if (!io.json_mode) {
    err("");
    err("HISTORY PURGE of " + canonical);
    for (const auto& e : entries) err(describe_purge_path(e));
  }

  // Splits the entries in their given order. `at_head` is a subset of `purgeable`, so a skipped
  // path never appears in the re-push advice.
  std::vector<std::string> purgeable, skipped, at_head;
  for (const auto& e : entries) {
    if (!is_purgeable(e)) {
      skipped.push_back(e.path);
      continue;
    }
    purgeable.push_back(e.path);
    if (e.at_head) at_head.push_back(e.path);
  }
  // Checked before the warning and the prompt, so nobody is asked to confirm a purge that would do
  // nothing.
  if (purgeable.empty())
    return output::failure(
        Json{{"ref", canonical}, {"preview", preview}, {"purged", Json::array()}},
        {make_error_hint("PURGE_NOTHING_TO_DO",
                         "none of the listed paths is in the default branch's history or at any branch's tip, so "
                         "nothing was sent; check the spelling against `zorv-wiki repo ls <ref>` (add --ref <branch> "
                         "for a branch) or `zorv-wiki repo log <ref>`")},
        2);

  if (!io.json_mode) {
    err("");
    err("  This rewrites every commit and cannot be undone: every sha changes and old ones stop resolving.");
    // The re-push command is shown already here, before the confirmation, so the user can make
    // sure a clean version exists first.
    if (!at_head.empty()) {
      err(fmt::format("  {} {} at HEAD and will be removed from HEAD too. Re-push the clean version afterwards:",
                      join(at_head, ", "), at_head.size() == 1 ? "is" : "are"));
      err(fmt::format("    zorv-wiki repo push {} --files {}", page.canon_cmd, command_paths(at_head)));
    }
    err("");
  }

  const std::string confirm = ZW_TRY(confirm_purge(purge, io, page, preview, purgeable));
  // Only the purgeable paths are sent; the skipped ones are mentioned in the result alone.
  Json body{{"paths", purgeable}, {"confirm", confirm}};
  // A blank reason is left out of the body. A longer one is cut to kPurgeReasonChars characters,
  // counted so that no UTF-8 sequence is split.
  if (purge.reason && !utf8::trim(*purge.reason).empty())
    body["reason"] = std::string(utf8::take_chars(*purge.reason, kPurgeReasonChars));
  JsonReply reply = ZW_TRY(client.post_json(
      ZW_TRY(request_path("POST", {"/api/pages/", *page.owner_segment, "/", *page.slug_segment, "/files/purge"})), body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // `at_head` is from the preview, taken before the purge, because afterwards HEAD no longer shows
  // which files were removed from it.
  print_purge_result(reply.body, page, preview, skipped, at_head);
  return 0;
}

}  // namespace zw::repo
