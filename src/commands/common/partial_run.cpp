/*
 * Turns a run of writes that stopped part-way into one failure envelope. A FailedWrite first
 * records the wiki's status and body, a local error, or both; partial_run_end then merges it with
 * the tallies of the PartialRun into the data and hints given to output::failure. Both records are
 * taken by value and emptied by moves, so a caller hands them over once.
 */
#include "commands/common/partial_run.h"

#include <utility>

#include <fmt/core.h>

#include "hints/hints.h"
#include "output/output.h"

namespace zw {

FailedWrite FailedWrite::answered(std::uint16_t status, Json body) {
  FailedWrite f;
  f.http_status = status;
  f.response = std::move(body);
  return f;
}

FailedWrite FailedWrite::failed(Error error) {
  FailedWrite f;
  // A refusal carried as an error (a request_ok road) is still the wiki's answer.
  if (const auto& api = error.api(); api && api->status != 0) {
    f.http_status = api->status;
    f.response = api->body;
  }
  // Moved last, after the status and body have been read from it. The error stays set beside a
  // copied status, so the envelope then carries its text as well as the response.
  f.error = std::move(error);
  return f;
}

FailedWrite FailedWrite::of(Result<JsonReply> sent) {
  if (!sent) return failed(std::move(sent).error());
  return answered(sent->status, std::move(sent->body));
}

namespace {

std::string listed(const std::vector<std::string>& items, std::size_t shown) {
  std::string out;
  // With 12 items and `shown` 10 this gives ten names joined by ", ", and the next line adds " and
  // 2 more".
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) out += (out.empty() ? "" : ", ") + items[i];
  if (items.size() > shown) out += fmt::format(" and {} more", items.size() - shown);
  return out;
}

}  // namespace

Error partial_run_end(PartialRun run, FailedWrite failed) {
  Json data = std::move(run.extra);
  // Keys are set on `data` below, so an extra that is not an object gives way to an empty one. A
  // key of the same name in extra is overwritten.
  if (!data.is_object()) data = Json::object();
  data[run.done_key] = std::move(run.done);
  if (!run.item_key.empty()) data[run.item_key] = std::move(run.item);
  Hints hints;
  if (failed.error) data["error"] = failed.error->text();
  if (failed.http_status) {
    data["http_status"] = *failed.http_status;
    data["response"] = failed.response;
    // The wiki's answer decides the hints when there is one; the error text is classified only
    // when no status was recorded.
    hints = output::collect_error_hints(*failed.http_status, failed.response);
  } else if (failed.error) {
    hints = hints::classify_transport_error(failed.error->text());
  }
  Json not_tried = Json::array();
  for (const std::string& item : run.not_tried) not_tried.push_back(item);
  data["not_tried"] = std::move(not_tried);

  std::string message = fmt::format("{} of {} {} went through before {} failed; they stay on the wiki (under {})",
                                    run.done_count, run.total, run.noun, run.item_text, run.done_key);
  if (!run.not_tried.empty())
    message += fmt::format("; {} not tried: {}", run.not_tried.size(), listed(run.not_tried, 10));
  Hint hint = hints::add_hint_action(hints::make_warn_hint(run.code, std::move(message)), std::move(run.rerun));
  if (run.rerun_cmd) hint.cmd = std::move(*run.rerun_cmd);
  hints.push_back(std::move(hint));
  for (Hint& h : run.more_hints) hints.push_back(std::move(h));
  return output::failure(std::move(data), std::move(hints));
}

}  // namespace zw
