/*
 * Turns a CSV, TSV or JSON list of page merges into POST calls and one result row per requested
 * merge. The text becomes from/into pairs, each batch is checked against two sets that live for
 * the whole run, and what passes is sent while refused rows keep their place by index. Batches
 * have to go out in file order, because the check of a later batch reads what earlier replies
 * recorded. A failure before any call has succeeded returns as a plain error; a later one reports
 * the merges already done as a partial run.
 */
#include "commands/page/merge_batch.h"

#include <algorithm>

#include <fmt/core.h>
#include <fmt/format.h>

#include "client/api_client.h"
#include "commands/common/input_text.h"
#include "commands/page/merge_readers.h"
#include "commands/common/partial_run.h"
#include "commands/page/comment_lines.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

// Only the boolean true counts: a missing `ok`, the number 1 or the text "true" makes the row a
// refused one.
bool is_ok(const Json& row) {
  const Json* ok = json::find(row, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

// Trimmed, every outer double quote dropped, trimmed again.
std::string clean_cell(std::string_view cell) {
  std::string_view v = utf8::trim(cell);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  // The second trim is for spaces that stood inside the quotes: `" acme/old "` ends as `acme/old`.
  // Quotes in the middle of the text stay.
  return std::string(utf8::trim(v));
}

// Split at every delimiter: quotes protect nothing.
std::vector<std::string> cells_of(std::string_view line, char delimiter) {
  // Empty cells are kept: `a,,b` gives three cells and `a,` gives two, so a blank cell in the
  // middle does not shift the ones after it. A quoted `"a,b"` becomes the two cells `a` and `b`.
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(delimiter, start);
    cells.push_back(clean_cell(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return cells;
}

// Returns the leftmost matching header cell, so the column order in the file decides between
// synonyms, not the order of `names`. The comparison is exact; the caller lower-cases the header
// first.
std::optional<std::size_t> column_named(const std::vector<std::string>& header,
                                        std::initializer_list<std::string_view> names) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (std::find(names.begin(), names.end(), header[i]) != names.end()) return i;
  return std::nullopt;
}

Result<std::vector<MergeRequest>> table_rows(std::string_view text) {
  const std::vector<std::string> lines = non_comment_lines(text);
  std::vector<MergeRequest> rows;
  // No meaningful line at all is an empty list here, not an error; run_page_merge_batch reports
  // it.
  if (lines.empty()) return rows;
  // The header alone picks the delimiter for the whole file: with one tab in it, commas in later
  // rows are ordinary text.
  const char delimiter = lines.front().find('\t') != std::string::npos ? '\t' : ',';
  std::vector<std::string> header = cells_of(lines.front(), delimiter);
  for (std::string& cell : header) cell = utf8::to_lower(cell);
  const auto from = column_named(header, {"old", "from", "retire", "retired"});
  const auto into = column_named(header, {"into", "keep", "kept"});
  if (!from || !into)
    return Error(fmt::format("the CSV header needs a from column and an into column (got: {})",
                             fmt::join(header, ", ")));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells = cells_of(lines[i], delimiter);
    MergeRequest row;
    // A short row leaves the missing side empty instead of failing. Under the header `from,into`,
    // the line `acme/old` gives a row with an empty `into`, and the rows after it keep their
    // positions.
    if (*from < cells.size()) row.from = std::move(cells[*from]);
    if (*into < cells.size()) row.into = std::move(cells[*into]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives a local refusal the shape of a server result, so counting and printing treat both alike.
// `into` comes separately because the NO_RESULT case has only the normalized text that was sent.
Json local_row(const MergeRequest& row, std::string_view into, std::string_view code, std::string error) {
  Json r = Json::object();
  r["from"] = row.from;
  r["into"] = std::string(into);
  r["ok"] = false;
  r["code"] = std::string(code);
  r["error"] = std::move(error);
  return r;
}

}  // namespace

// Keeps one row per element so positions match the list. Both texts are trimmed here because JSON
// rows do not pass through clean_cell.
std::vector<MergeRequest> json_merge_rows(const Json& list) {
  std::vector<MergeRequest> rows;
  for (const Json& element : list)
    rows.push_back({std::string(utf8::trim(field_text_or_empty(element, "from"))),
                    std::string(utf8::trim(field_text_or_empty(element, "into")))});
  return rows;
}

Result<std::vector<MergeRequest>> read_merge_file(std::string_view text) {
  // A spreadsheet's "UTF-8" export begins with a byte-order mark, which would join the first cell.
  text = skip_byte_order_mark(text);
  // The first character after leading space picks the format. Text that begins like JSON must
  // parse as JSON; it is not tried again as a table.
  const std::string_view rest = utf8::trim_start(text);
  if (!rest.starts_with('[') && !rest.starts_with('{')) return table_rows(text);
  const Json document = ZW_TRY(json::parse(rest).context("the file looks like JSON but does not parse"));
  const Json* list = json::find(document, "merges");
  if (list == nullptr) list = &document;
  if (!list->is_array())
    return Error(R"(expected a JSON list of {"from": "<owner>/<slug>", "into": "<owner>/<slug>"})");
  // The rows own copies of the texts, so they stay valid after `document` is destroyed on return.
  return json_merge_rows(*list);
}

// `seen` is filled here, while `retired` is only read and is filled by the caller from the
// replies. With the rows `acme/a,acme/b` and `Acme/A,acme/c`, the second has the key `acme/a`,
// finds it in `seen` and is refused as BATCH_DUPLICATE.
CheckedMerges check_merge_rows(std::span<const MergeRequest> batch, std::set<std::string>& seen,
                               const std::set<std::string>& retired) {
  CheckedMerges out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const MergeRequest& row = batch[i];
    std::string from_key = utf8::to_lower(row.from);
    const std::string into_key = utf8::to_lower(row.into);
    // An empty `from` is exempt here and at the insert below, so several incomplete rows are not
    // called duplicates of one another.
    if (!row.from.empty() && seen.contains(from_key)) {
      out.refused.emplace_back(i, local_row(row, row.into, "BATCH_DUPLICATE", "this page is already in the file"));
      continue;
    }
    // Knows only the pages retired by earlier calls. If `a,b` and `c,a` stand in the same batch,
    // `c,a` passes here and is sent along.
    if (retired.contains(into_key)) {
      Json r = local_row(row, row.into, "MERGE_TARGET_RETIRED", fmt::format("{} is retired earlier in this file", row.into));
      r["hint"] = "Merge both into the page you keep.";
      out.refused.emplace_back(i, std::move(r));
      continue;
    }
    // Recorded only after both checks, so a row refused for its target does not block a later row
    // with the same `from`.
    if (!row.from.empty()) seen.insert(std::move(from_key));
    Json merge = Json::object();
    merge["from"] = row.from;
    merge["into"] = normalize_page_ref(row.into);
    // The index counts within this batch, not within the file; the caller uses it to put the
    // answer back in its slot.
    out.send.emplace_back(i, std::move(merge));
  }
  return out;
}

bool any_result_ok(const std::vector<Json>& rows) { return std::any_of(rows.begin(), rows.end(), is_ok); }

namespace {

// A merge call that failed after earlier calls went through: those merges stand, so the run ends
// with their rows, the failing call's merges and the merges never sent.
[[nodiscard]] Error failed_merge_call_end(std::vector<Json> results, std::span<const MergeRequest> rows,
                                               std::size_t start, std::size_t count, bool dry_run,
                                               FailedWrite failure) {
  auto pair_text = [](const MergeRequest& r) { return fmt::format("{} -> {}", r.from, r.into); };
  PartialRun run;
  run.code = "BATCH_ABORTED";
  run.done_key = "results";
  // Counted before the next statement moves the rows away.
  run.done_count = static_cast<std::size_t>(std::count_if(results.begin(), results.end(), is_ok));
  run.done = Json(std::move(results));
  run.total = rows.size();
  run.noun = dry_run ? "merge(s) checked" : "merge(s)";
  run.item_key = "merges";
  run.item = Json::array();
  // Lists the whole batch, rows refused locally included, so that it agrees with the range in the
  // text below: start 100 and count 50 read as rows 101 to 150.
  for (std::size_t i = start; i < start + count; ++i)
    run.item.push_back(Json{{"from", rows[i].from}, {"into", rows[i].into}});
  run.item_text = fmt::format("the call with rows {} to {}", start + 1, start + count);
  for (std::size_t i = start + count; i < rows.size(); ++i) run.not_tried.push_back(pair_text(rows[i]));
  run.extra["ok"] = false;
  run.extra["dry_run"] = dry_run;
  run.extra["merged"] = run.done_count;
  run.rerun =
      "the merges before this call stand; re-run with a file of the failing call's merges and those not tried";
  return partial_run_end(std::move(run), std::move(failure));
}

}  // namespace

// Serves server rows and local rows alike, since a field that is not there reads as empty text. A
// refused row without a hint prints as `  FAIL  a -> b  CODE: error`.
std::string print_merge_result_row(const Json& row) {
  const std::string pair = fmt::format("{} -> {}", field_text_or_empty(row, "from"), field_text_or_empty(row, "into"));
  if (is_ok(row)) return fmt::format("  ok    {}  ({})", pair, merge_dependents_note(row));
  std::string line =
      fmt::format("  FAIL  {}  {}: {}", pair, field_text_or_empty(row, "code"), field_text_or_empty(row, "error"));
  if (const std::string hint = field_text_or_empty(row, "hint"); !hint.empty()) line += fmt::format(" ({})", hint);
  return line;
}

Result<int> run_page_merge_batch(const ApiClient& client, std::string_view file, bool dry_run) {
  std::string text;
  if (file == "-")
    text = ZW_TRY(read_input_text(file, kListCap));
  else
    text = ZW_TRY(wrap_cannot_read(read_input_text(file, kListCap), std::string(file)));
  const std::vector<MergeRequest> rows = ZW_TRY(read_merge_file(text));
  if (rows.empty())
    return Error(fmt::format("{} lists no merges (expected from,into rows or a JSON list of {{from, into}})", file));

  std::set<std::string> seen, retired;
  std::vector<Json> results;
  // Set by the first successful call. Until then no merge has been confirmed, so a failure needs
  // no partial-run report; batches refused entirely on this side leave it false.
  bool sent_before = false;
  for (std::size_t start = 0; start < rows.size(); start += kMergesPerCall) {
    // The last batch takes what is left: 250 rows make batches of 100, 100 and 50.
    const std::span<const MergeRequest> batch(rows.data() + start, std::min(kMergesPerCall, rows.size() - start));
    CheckedMerges checked = check_merge_rows(batch, seen, retired);
    // check_merge_rows puts each index in exactly one of its two lists, so every slot is filled by
    // the time the rows are appended to `results`.
    std::vector<Json> batch_rows(batch.size());
    for (auto& [i, row] : checked.refused) batch_rows[i] = std::move(row);
    // A batch with nothing left to send makes no call, and the run goes on with the next one.
    if (!checked.send.empty()) {
      Json body = Json::object();
      body["merges"] = Json::array();
      for (const auto& [i, merge] : checked.send) body["merges"].push_back(merge);
      if (dry_run) body["dry_run"] = true;
      Result<JsonReply> sent = client.request("POST", "/api/pages/batch/merge", body);
      if (!sent || !is_2xx(sent->status)) {
        if (!sent_before) {
          if (!sent) return std::move(sent).error();
          return output::http_failure(sent->status, sent->body);
        }
        return failed_merge_call_end(std::move(results), rows, start, batch.size(), dry_run,
                                     FailedWrite::of(std::move(sent)));
      }
      sent_before = true;
      JsonReply& reply = *sent;
      const Json* answers = json::find(reply.body, "results");
      // A reply without a `results` list counts as zero answers, and each merge sent then gets a
      // NO_RESULT row.
      const std::size_t answered = answers != nullptr && answers->is_array() ? answers->size() : 0;
      // Answers are matched by position among the merges sent, not among the batch rows. If rows 0
      // and 2 were sent and row 1 was refused, answer 1 belongs in slot 2.
      for (std::size_t k = 0; k < checked.send.size(); ++k) {
        const auto& [i, merge] = checked.send[k];
        Json row;
        if (k < answered && !(*answers)[k].is_null()) {
          row = (*answers)[k];
        } else {
          row = local_row({merge["from"].get<std::string>(), {}}, merge["into"].get<std::string>(), "NO_RESULT",
                          "the server returned no result for this merge");
        }
        // Happens in a dry run too, so later batches meet the same target check as in a real run.
        if (is_ok(row)) retired.insert(utf8::to_lower(field_text_or_empty(row, "from")));
        batch_rows[i] = std::move(row);
      }
    }
    // Appended only after the call succeeded, so on a later failure `results` holds finished
    // batches only, in file order.
    for (Json& row : batch_rows) results.push_back(std::move(row));
  }

  const std::size_t total = results.size();
  const std::size_t merged = static_cast<std::size_t>(std::count_if(results.begin(), results.end(), is_ok));
  // Covers local refusals, server refusals and missing answers together.
  const std::size_t refused = total - merged;
  std::vector<std::string> lines;
  for (const Json& row : results) lines.push_back(print_merge_result_row(row));
  lines.push_back(dry_run ? fmt::format("dry run: {} of {} merge(s) would go through, {} refused; nothing changed",
                                        merged, total, refused)
                          : fmt::format("merged {} of {}, {} refused", merged, total, refused));
  Json data = Json::object();
  data["ok"] = refused == 0;
  data["dry_run"] = dry_run;
  data["merged"] = merged;
  data["failed"] = refused;
  // Moved last, because the counts and the printed lines above still read `results`.
  data["results"] = std::move(results);

  // One merge that went through is enough for status 0; `ok` in the data is still false if another
  // was refused.
  if (merged > 0) {
    Hint hint;
    if (dry_run) {
      hint = hints::make_info_hint("MERGE_DRY_RUN", fmt::format("{} merge(s) would go through; nothing changed", merged));
      hint.cmd = fmt::format("zorv-wiki page merge --file {}", hints::quote_cmd_value(file));
    } else {
      hint = hints::make_info_hint(
          "PAGES_MERGED", fmt::format("{} page(s) retired into the pages kept; each old address redirects. "
                                      "'zorv-wiki repo undelete <owner>/<slug>' reverses one",
                                      merged));
    }
    output::print_ok_lines(lines, std::move(data), {std::move(hint)});
    return 0;
  }
  // Reached only with zero merges done. The file had at least one row, so `refused` is at least 1.
  Hint none = hints::add_hint_action(
      hints::make_error_hint("MERGES_ALL_REFUSED", fmt::format("none of the {} merge(s) went through", refused)),
      "read each FAIL line: its code says what to fix");
  return output::finish_outcome(lines, std::move(data), {std::move(none)}, 1).error();
}

}  // namespace zw::page
