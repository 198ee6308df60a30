// `page visibility`: one page's four axes (or its visibility log), or the page axis of a batch.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/partial_run.h"
#include "commands/page/page_access.h"
#include "commands/page/page_batch.h"
#include "commands/page/page_fetch.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::page {

namespace {

// The largest number of refs put in one batch call; 250 refs need three calls.
constexpr std::size_t kVisibilityBatchCap = 100;

// The match is exact and case-sensitive, so "Public" is refused. Batch mode also uses it to tell a
// value from a page reference in the first positional argument.
bool is_page_value(std::string_view v) { return v == "public" || v == "private"; }

// Comparing with the room left, max - a, avoids a sum that could wrap around. The cast runs only
// once b is known to fit, which matters where size_t is narrower than 64 bits.
std::size_t saturating_add(std::size_t a, std::uint64_t b) {
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  return b > max - a ? max : a + static_cast<std::size_t>(b);
}
// Plain unsigned subtraction would wrap to a huge number when b is larger; here 3 minus 5 gives 0.
std::size_t minus_clamped(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Strings keep their JSON quotes, so the warning can tell the text "private" from a bare null.
std::string sent_text(const Json& value) { return value.is_null() ? "null" : value.dump(); }

// A batch call that failed after earlier calls changed pages: those changes stand, so the run
// ends with them, the failing call's refs and the refs never sent.
[[nodiscard]] Error failed_batch_call_end(Json extra, std::size_t updated, std::size_t total,
                                               const std::vector<std::vector<std::string>>& chunks,
                                               std::size_t failed_call, std::string_view value, FailedWrite failure) {
  // failed_call counts from 0 and must be a valid index into chunks. With 250 refs in calls of
  // 100, 100 and 50, a failure of the second call has index 1: the item text says "call 2 of 3
  // (100 ref(s), under refs)" and the last 50 refs are listed as not tried.
  PartialRun run;
  run.code = "BATCH_ABORTED";
  run.done_key = "updated";
  run.done = updated;
  run.done_count = updated;
  run.total = total;
  run.noun = "ref(s)";
  run.item_key = "refs";
  run.item = chunks[failed_call];
  run.item_text = fmt::format("call {} of {} ({} ref(s), under refs)", failed_call + 1, chunks.size(),
                              chunks[failed_call].size());
  for (std::size_t c = failed_call + 1; c < chunks.size(); ++c)
    for (const std::string& ref : chunks[c]) run.not_tried.push_back(ref);
  run.extra = std::move(extra);
  run.rerun =
      "the refs of earlier calls are set; put the failing call's refs and those not tried in a file and re-run "
      "with it";
  // The value is repeated in the command so that the rerun sets the same visibility as the calls
  // that already went through.
  run.rerun_cmd = fmt::format("zorv-wiki page visibility --batch-file <the rest> {}", value);
  return partial_run_end(std::move(run), std::move(failure));
}

// The warning when options given beside a preset ask for values the preset replaced: each such
// option with what the preset sent in its place; nothing when they all agree with it.
std::optional<Hint> preset_override_hint(const Visibility& args, const Json& body) {
  // Expects args.preset to be set and body to hold all four axes already. Body is const, so
  // looking up an absent key would not create it and is not allowed; a new preset must fill every
  // axis.
  struct Asked {
    std::string option;
    const char* key;
    Json value;
  };
  // Each option is paired with the JSON value it would send without a preset, so these values must
  // match the ones run_page_visibility assigns in its branch without a preset.
  std::vector<Asked> asked;
  if (args.value) asked.push_back({fmt::format("the page value {}", *args.value), "visibility", *args.value});
  if (args.public_releases) asked.push_back({"--public-releases", "release_visibility", "public"});
  if (args.private_releases) asked.push_back({"--private-releases", "release_visibility", nullptr});
  if (args.hide_source) asked.push_back({"--hide-source", "source_visibility", "private"});
  if (args.show_source) asked.push_back({"--show-source", "source_visibility", "public"});
  if (args.pkg) asked.push_back({fmt::format("--pkg {}", *args.pkg), "pkg_visibility", *args.pkg});
  std::string overridden;
  for (const Asked& a : asked) {
    const Json& sent = body[a.key];
    // The comparison is between exact JSON values, and null differs from "public". With --preset
    // licensed, --hide-source agrees and is skipped, while --private-releases is listed because
    // "public" was sent.
    if (sent == a.value) continue;
    if (!overridden.empty()) overridden += ", ";
    overridden += fmt::format("{} (sent {} {})", a.option, a.key, sent_text(sent));
  }
  if (overridden.empty()) return std::nullopt;
  Hint hint = hints::make_warn_hint(
      "PRESET_OVERRODE",
      fmt::format("--preset {} decides all four axes, so it overrode {}", *args.preset, overridden));
  return hints::add_hint_action(std::move(hint),
                                "to set single axes, run it again without --preset; the preset's values are in place");
}

}  // namespace

Result<int> run_page_visibility(const Visibility& args, const ApiClient& client) {
  // Batch mode branches off before the checks below, so it has to validate its own arguments.
  if (args.batch || args.batch_file) return run_page_visibility_batch(args, client);
  if (!args.reference) return Error("visibility needs a page reference");
  const PathSegment encoded = ZW_TRY(PathSegment::of_page_ref(*args.reference, "POST"));
  if (args.value && !is_page_value(*args.value)) return Error("visibility must be 'public' or 'private'");
  if (args.pkg && !is_page_value(*args.pkg)) return Error("--pkg must be 'public' or 'private'");
  // Contradictory pairs are refused even beside a preset, and before any request. The if/else
  // chains further down rely on this, as they would otherwise silently favour the first option.
  if (args.public_releases && args.private_releases)
    return Error("pass only one of --public-releases / --private-releases");
  if (args.hide_source && args.show_source) return Error("pass only one of --hide-source / --show-source");

  // The body collects only the axes to change; if it is still empty after the branches below, the
  // command reads instead of writes.
  Json body = Json::object();
  Hints hints;
  if (args.preset) {
    const std::string& p = *args.preset;
    if (p == "open" || p == "public") {
      body["visibility"] = "public";
      // An explicit null is still a member of the body, so this axis is sent and not merely
      // omitted.
      body["source_visibility"] = nullptr;
      body["release_visibility"] = "public";
      body["pkg_visibility"] = "public";
    } else if (p == "licensed") {
      body["visibility"] = "public";
      body["source_visibility"] = "private";
      body["release_visibility"] = "public";
      body["pkg_visibility"] = "public";
    } else if (p == "private" || p == "preview") {
      body["visibility"] = "private";
      body["source_visibility"] = "private";
      body["release_visibility"] = "private";
      body["pkg_visibility"] = "private";
      if (p == "preview")
        hints.push_back(hints::make_hint(
            HintLevel::info, "PRESET_PREVIEW_IS_PRIVATE",
            "preview is an alias of --preset private (identical axes). zorv/wiki#100 decided against a distinct "
            "preview tier, so this will never diverge; prefer --preset private, whose name says what you get"));
    } else {
      return Error::format("unknown preset '{}'. Use open (alias: public) | licensed | private (alias: preview).", p);
    }
    // This has to follow the preset branches, since it compares the options with the values they
    // have just put in the body.
    if (std::optional<Hint> overrode = preset_override_hint(args, body)) hints.push_back(std::move(*overrode));
  } else {
    // Without a preset only the axes named by an option enter the body. With --pkg private alone,
    // for example, pkg_visibility is its single member.
    if (args.value) body["visibility"] = *args.value;
    if (args.public_releases)
      body["release_visibility"] = "public";
    else if (args.private_releases)
      body["release_visibility"] = nullptr;
    if (args.hide_source)
      body["source_visibility"] = "private";
    else if (args.show_source)
      body["source_visibility"] = "public";
    if (args.pkg) body["pkg_visibility"] = *args.pkg;
  }
  // No option was given, so the page's visibility log is fetched and nothing is changed. A preset
  // never reaches this, because it fills all four axes.
  if (body.empty()) return fetch_page_json(client, ZW_TRY(request_path("GET", {"/api/pages/", encoded, "/visibility-log"})));
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", encoded, "/visibility"})), body));
  // Hints gathered above are attached only to a successful reply; a failure is reported without
  // them.
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body), std::move(hints));
  return 0;
}

Result<int> run_page_visibility_batch(const Visibility& args, const ApiClient& client) {
  // The per-page options are refused outright, before any refs are read, so that none of them is
  // silently dropped.
  if (args.public_releases || args.private_releases || args.hide_source || args.show_source || args.pkg ||
      args.preset)
    return Error(
        "batch mode sets the page axis only (public|private); the release/source/pkg axes and presets are per-page: "
        "run page visibility <ref> for those");
  std::vector<std::string> refs = ZW_TRY(collect_page_refs(args.batch, args.batch_file));

  constexpr std::string_view kNeedsValue = "batch mode needs the value: zorv-wiki page visibility --batch <refs> public|private";
  std::string value;
  // With no page argument the value itself lands in the reference slot. "public" there is taken as
  // the value, "ana/lamp" is a page and means the value is missing, and "publik" has no slash and
  // is reported as a bad value.
  if (!args.value) {
    if (!args.reference) return Error(std::string(kNeedsValue));
    if (is_page_value(*args.reference))
      value = *args.reference;
    else if (args.reference->find('/') != std::string::npos)
      return Error(std::string(kNeedsValue));
    else
      return Error::format("batch visibility must be 'public' or 'private' (got '{}')", *args.reference);
  } else {
    if (!is_page_value(*args.value))
      return Error::format("batch visibility must be 'public' or 'private' (got '{}')", *args.value);
    value = *args.value;
  }
  // A page given in front joins the batch: "ana/lamp public" with --batch ana/fan updates both.
  // When the slot held the value itself, this test keeps it out of the refs.
  if (args.reference && !is_page_value(*args.reference)) {
    const std::string front = ascii_lower(*args.reference);
    // The comparison ignores ASCII case, so "Ana/Lamp" is not added beside "ana/lamp". It guards
    // only this one ref and does not look for duplicates within the list.
    if (std::none_of(refs.begin(), refs.end(), [&](const std::string& r) { return ascii_lower(r) == front; }))
      refs.insert(refs.begin(), *args.reference);
  }
  // Checked after the insertion above, since a page given in front is enough to make the list
  // non-empty.
  if (refs.empty())
    return Error("no refs to update: pass --batch owner/a,owner/b (or - for stdin) and/or --batch-file <path>");

  const std::vector<std::vector<std::string>> chunks = chunk_page_refs(refs, kVisibilityBatchCap);
  Hints hints;
  if (chunks.size() >= 2)
    hints.push_back(hints::make_hint_owned(
        HintLevel::info, "BATCH_CHUNKED",
        fmt::format("{} refs sent as {} calls of up to {} (the server's per-call cap); one merged result below",
                    refs.size(), chunks.size(), kVisibilityBatchCap)));

  // The count and the rows grow across all calls, so the final result reads as if one call had
  // been made.
  std::size_t updated = 0;
  Json rows = Json::array();
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::vector<std::string>& chunk = chunks[c];
    Json body = Json::object();
    body["refs"] = chunk;
    body["visibility"] = value;
    // The result is kept instead of being passed up at once, because a failure after earlier calls
    // must still report the pages they changed.
    Result<JsonReply> sent = client.request("POST", "/api/pages/batch/visibility", body);
    if (!sent || !is_2xx(sent->status)) {
      // When the first call fails, no earlier call has changed anything, so the plain error or
      // HTTP failure is enough.
      if (c == 0) {
        if (!sent) return std::move(sent).error();
        return output::http_failure(sent->status, sent->body);
      }
      Json extra = Json::object();
      extra["requested"] = refs.size();
      // Every ref not known to be updated counts as failed here, including those never sent. With
      // 250 refs and 100 updated before the second call fails, this is 150.
      extra["failed"] = minus_clamped(refs.size(), updated);
      extra["results"] = std::move(rows);
      return failed_batch_call_end(std::move(extra), updated, refs.size(), chunks, c, value,
                                   FailedWrite::of(std::move(sent)));
    }
    JsonReply& reply = *sent;
    // The server's own count is added up; a reply without a usable one adds 0, and a huge one
    // stops at the maximum instead of wrapping.
    updated = saturating_add(updated, json::non_negative_integer(json::find(reply.body, "updated")).value_or(0));
    if (const Json* results = json::find(reply.body, "results"); results != nullptr && results->is_array())
      for (const Json& r : *results) rows.push_back(r);
  }

  const std::vector<Json> failed = failed_batch_rows(rows);
  if (!failed.empty()) {
    // The hint is limited to 25 failures to stay readable; with 30 it ends in "(+5 more in
    // results)", and the result rows below are not shortened.
    const std::vector<std::string> lines = batch_failure_lines(failed, 25);
    std::string list;
    for (const std::string& l : lines) list += (list.empty() ? "" : "; ") + l;
    const std::string more =
        failed.size() > 25 ? fmt::format(" (+{} more in results)", failed.size() - 25) : std::string();
    // A single row with this code is enough to select the approval text, which takes precedence
    // over the advice on ambiguous refs because such refs must not be retried.
    const bool sensitive = std::any_of(failed.begin(), failed.end(), [](const Json& r) {
      return json::string_field(r, "code") == std::optional<std::string>("APPROVAL_REQUIRED");
    });
    // Fewer failures than rows means that some refs went through, which is a warning; if every row
    // failed, the hint is an error.
    if (failed.size() < rows.size()) {
      // Ambiguity is recognised by the lowercase word in the error text, so this advice depends on
      // the server's wording; a row without an error text does not match.
      const bool ambiguous = std::any_of(failed.begin(), failed.end(), [](const Json& r) {
        return json::string_field(r, "error").value_or("").find("ambiguous") != std::string::npos;
      });
      Hint h = hints::make_hint_owned(HintLevel::warn, "BATCH_PARTIAL",
                                      fmt::format("{} of {} ref(s) did not update: {}{}", failed.size(), rows.size(),
                                                  list, more));
      h = hints::add_hint_action(
          std::move(h),
          sensitive ? "sensitive-flagged refs were NOT changed and now have pending approval requests (browser-only "
                      "by design; do not retry them); re-run the rest once fixed"
          : ambiguous ? "qualify ambiguous refs as owner/slug and re-run with only the failed refs; a ref you cannot "
                        "manage reports as not found by design"
                      : "re-run with only the failed refs once fixed; a ref you cannot manage reports as not found by "
                        "design");
      hints.push_back(std::move(h));
    } else {
      Hint h = hints::make_hint_owned(HintLevel::error, "BATCH_FAILED",
                                      fmt::format("none of the {} ref(s) updated: {}{}", failed.size(), list, more));
      h = hints::add_hint_action(
          std::move(h), sensitive ? "sensitive-flagged refs were NOT changed and now have pending approval requests "
                                    "(browser-only by design; do not retry them); check the other refs (owner/slug) "
                                    "and that this token can manage them"
                                  : "check the refs (owner/slug) and that this token can manage them");
      hints.push_back(std::move(h));
    }
  }

  Json data = Json::object();
  data["requested"] = refs.size();
  data["updated"] = updated;
  // This counts against the rows returned, not the refs requested, and stops at 0 if the server
  // reports more updates than rows. It must be computed before the rows are moved out below.
  data["failed"] = minus_clamped(rows.size(), updated);
  data["visibility"] = value;
  data["results"] = std::move(rows);
  // Calls that all succeeded over HTTP but updated no page still end as a failure. One updated
  // page is enough for a normal result, with the rest described in the BATCH_PARTIAL hint.
  if (updated == 0) return output::failure(std::move(data), std::move(hints));
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::page
