/*
 * Builds the text lines for part requests, batches and candidates out of the wiki's JSON. Fields
 * are read mostly through field_text, which folds missing and empty into "", so the builders test
 * for emptiness and leave out a piece that has nothing to say. Small helpers for states, links and
 * counts feed the one-row builders, and the list builders gather rows, as print_batch_status does
 * with batch_item_row and outcome_counts. No state is kept between calls; request_notify_fields is
 * the one function that changes a caller's object, and that is a request body, not a reply.
 */
#include "commands/part/part_display.h"

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

// A member that is an array, or nothing.
const Json* array_field(const Json& value, std::string_view key) {
  const Json* member = json::find(value, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

std::string trimmed_end(std::string text) {
  // The trimmed view begins where the text begins, so its size is the number of bytes to keep and
  // no second string is needed.
  text.resize(utf8::trim_end(text).size());
  return text;
}

// A positive JSON integer, or nothing.
std::optional<std::uint64_t> positive_count(const Json& counts, std::string_view key) {
  const std::optional<std::uint64_t> n = json::non_negative_integer(json::find(counts, key));
  // Zero counts as absent, which keeps entries like "0 built" out of the summary in
  // outcome_counts.
  if (!n || *n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::string field_text(const Json& value, std::string_view key) {
  // An absent field and an empty string look the same to callers; the code below relies on that
  // when it tests for "" to fall back to another field.
  return hints::json_field_text(&value, key).value_or("");
}

std::string clip_text(std::string_view text, std::size_t limit) {
  if (utf8::char_count(text) <= limit) return std::string(text);
  // Without this case limit - 1 would wrap round to the largest size and the whole text would come
  // back.
  if (limit == 0) return {};
  // The "." takes the last place, so the result has exactly `limit` characters: "ABCDEF" with
  // limit 4 gives "ABC.". Characters are counted, not bytes, so a multi-byte letter is not split.
  return std::string(utf8::take_chars(text, limit - 1)) + ".";
}

std::string absolute_link(std::string_view base, std::string_view link) {
  if (link.empty()) return {};
  if (link.starts_with("http")) return std::string(link);
  std::string out(base);
  // Both "p/x" and "/p/x" end up as base + "/p/x".
  if (!link.starts_with('/')) out += '/';
  out += link;
  return out;
}

std::string manufacturer_suffix(const Json& request) {
  const std::string manufacturer = field_text(request, "manufacturer");
  return manufacturer.empty() ? std::string() : " (" + manufacturer + ")";
}

bool is_wiki_batch_id(std::string_view text) {
  // White space around the id is ignored, but the prefix is matched in lower case only, so "B_1"
  // does not count as a wiki id.
  const std::string_view id = utf8::trim(text);
  return id.size() >= 2 && id.starts_with("b_");
}

void request_notify_fields(Json& body, bool email, std::optional<std::uint32_t> deadline) {
  // An option that was not given leaves its key out of the body altogether, rather than sending
  // false or null.
  if (email) body["notify"] = "email";
  if (deadline) body["deadline_minutes"] = *deadline;
}

std::string request_state_text(const Json& request, const Json& reply) {
  const std::string state = field_text(request, "state");
  const std::string eta = field_text(reply, "eta_text");
  if (state.empty()) return {};
  if (state == "built") return "built";
  if (state == "queued") {
    std::string text = "queued";
    // The position and the eta come from the reply around the request, not from the request
    // itself. Position 3 with the eta "about 2 h" gives "queued, position 3, about 2 h", and each
    // part drops out when it is empty.
    const std::string position = field_text(reply, "position");
    if (!position.empty()) text += ", position " + position;
    if (!eta.empty()) text += ", " + eta;
    return text;
  }
  // Plain "queued" has returned above, so a wave name follows here; 7 is the length of "queued_",
  // and "queued_night" reads "queued (night wave)".
  if (state.starts_with("queued_")) return fmt::format("queued ({} wave)", state.substr(7));
  if (state == "building") return eta.empty() ? "building" : "building, " + eta;
  if (state == "needs_footprint") return "building: drawing a footprint first, a few minutes more";
  if (state == "review") return "stopped for a review: " + field_text(request, "reason");
  if (state == "cannot_build") return "could not be built: " + field_text(request, "reason");
  if (state == "unknown") return "the factory does not know this part";
  // A state this list does not know is shown as the wiki sent it, so a new one still reaches the
  // user.
  return state;
}

std::optional<std::string> notify_line(const Json& reply, std::string_view follow) {
  const std::string notify = field_text(reply, "notify");
  if (notify == "email") return std::string("  emails you when it ends");
  // Values other than "email" and "thread", a missing one included, give no line at all.
  if (notify != "thread") return std::nullopt;
  std::string deadline = field_text(reply, "deadline_at");
  std::string until;
  if (!deadline.empty()) {
    // Makes the timestamp readable: one ending in "T10:30:00.250Z" ends as " 10:30:00". The "Z" is
    // dropped for times without a fraction; the cut at the dot removes the fraction where there is
    // one. UTC is then named in words.
    for (char& c : deadline)
      if (c == 'T') c = ' ';
    while (!deadline.empty() && deadline.back() == 'Z') deadline.pop_back();
    if (const std::size_t dot = deadline.find('.'); dot != std::string::npos) deadline.resize(dot);
    until = fmt::format(" until {} UTC", deadline);
  }
  return fmt::format("  no email: this thread follows it{}; past that, build it yourself. Follow it: {}", until, follow);
}

std::vector<std::string> print_request_submitted(const Json& reply, std::string_view base) {
  std::vector<std::string> lines;
  std::size_t unknown = 0;
  if (const Json* items = array_field(reply, "items")) {
    for (const Json& item : *items) {
      // The part number as the user entered it comes first, so the row can be matched to the
      // input; `mpn` is the fallback.
      std::string name = field_text(item, "mpn_input");
      if (name.empty()) name = field_text(item, "mpn");
      const std::string state = field_text(item, "state");
      const std::string code = field_text(item, "code");
      // A queued wave is tested before the code, so a row that was queued shows its wave even when
      // it also carries a code.
      std::string status;
      if (state.starts_with("queued_"))
        status = fmt::format("queued ({} wave)", state.substr(7));
      else if (code == "BAD_DATASHEET_LINK")
        status = "link refused";
      else
        status = state;
      std::string line = "  " + utf8::pad_right(name, 24) + " " + utf8::pad_right(status, 18);
      if (const std::string message = field_text(item, "message"); !message.empty()) line += " " + message;
      std::string link = field_text(item, "page_url");
      // A part the factory does not know gets no status link, though a page link is still shown if
      // the item has one.
      if (link.empty() && state != "unknown") link = field_text(item, "status_url");
      if (!link.empty()) line += "  " + absolute_link(base, link);
      // The status is padded to 18 characters, so a row without message or link would end in
      // spaces.
      lines.push_back(trimmed_end(std::move(line)));
      // A row refused for its datasheet link is left out of this count even when its state is
      // "unknown"; bad_datasheet_hint reports it with its own advice.
      if (state == "unknown" && code != "BAD_DATASHEET_LINK") ++unknown;
    }
  }
  if (unknown > 0)
    lines.push_back(fmt::format(
        "  {} part number(s) the factory does not recognize: check them with `zorv-wiki part candidates <partial>`",
        unknown));
  return lines;
}

std::string print_request_row(const Json& request, const Json& reply, std::string_view base) {
  std::string line;
  // A request without an id loses the whole column, so its line starts at the part number instead
  // of after a gap.
  if (const std::string id = field_text(request, "id"); !id.empty()) line += utf8::pad_right(id, 12) + " ";
  line += field_text(request, "mpn") + manufacturer_suffix(request);
  line += ": " + request_state_text(request, reply);
  // The part's page wins over the status link. The page is a field of the request, the status link
  // one of the reply around it.
  if (const std::string page = field_text(request, "page_url"); !page.empty())
    line += "  " + absolute_link(base, page);
  else if (const std::string status = field_text(reply, "status_url"); !status.empty())
    line += "  " + absolute_link(base, status);
  return line;
}

std::string outcome_counts(const Json& counts) {
  // The order of this table is the order of the summary; the left side is the key in the JSON, the
  // right side the words shown.
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"built", "built"},   {"review", "needs review"}, {"cannot_build", "cannot build"},
      {"queued", "queued"}, {"gave_up", "gave up"},     {"rejected", "not requested"},
  };
  std::vector<std::string> parts;
  for (const auto& [key, label] : kRows)
    if (const auto n = positive_count(counts, key)) parts.push_back(fmt::format("{} {}", *n, label));
  // The total is the wiki's own figure, not the sum of the parts listed, and reads as 0 when it is
  // missing. Outcomes outside the table count towards it without being named.
  const std::uint64_t total = json::non_negative_integer(json::find(counts, "total")).value_or(0);
  std::string head = fmt::format("{} part{}", total, total == 1 ? "" : "s");
  if (parts.empty()) return head;
  return head + ": " + join(parts, ", ");
}

std::string batch_list_row(const Json& batch, std::string_view base) {
  std::string line = utf8::pad_right(field_text(batch, "batch_id"), 20) + " " +
                     utf8::pad_right(field_text(batch, "state"), 7) + " " + field_text(batch, "created_at");
  if (const std::string ref = field_text(batch, "ref"); !ref.empty()) line += "  " + clip_text(ref, 40);
  if (const Json* counts = json::find(batch, "counts"); counts != nullptr && counts->is_object())
    line += "  " + outcome_counts(*counts);
  if (const std::string url = field_text(batch, "url"); !url.empty()) line += "  " + absolute_link(base, url);
  return line;
}

std::vector<std::string> print_candidates(const Json& reply, std::string_view base) {
  const Json* candidates = array_field(reply, "candidates");
  // A missing list and an empty one give the same answer, which repeats the query the reply echoes
  // in `q`.
  if (candidates == nullptr || candidates->empty())
    return {fmt::format("no orderable parts match {}", field_text(reply, "q"))};
  std::vector<std::string> lines;
  std::vector<std::string> requestable;
  for (const Json& c : *candidates) {
    const std::string mpn = field_text(c, "mpn");
    std::string line = utf8::pad_right(mpn, 24) + " " + utf8::pad_right(clip_text(field_text(c, "manufacturer"), 20), 20) +
                       " " + field_text(c, "package");
    const std::string page = field_text(c, "page_url");
    // `mine` is the user's own earlier request for this part. A wiki page goes before it, so the
    // request's state shows only while there is no page.
    const Json* mine = json::find(c, "mine");
    if (!page.empty())
      line += "  on the wiki: " + absolute_link(base, page);
    else if (mine != nullptr && mine->is_object())
      line += "  you asked: " + field_text(*mine, "state");
    lines.push_back(std::move(line));
    // Only parts with neither a page nor an earlier request are offered. An absent `mine` and a
    // null one both mean there is no request.
    if (page.empty() && (mine == nullptr || mine->is_null())) requestable.push_back(mpn);
  }
  // With one choice the command is complete and quoted for pasting; with several it keeps a
  // placeholder, since the user has to pick.
  if (requestable.size() == 1)
    lines.push_back("request it: zorv-wiki part request " + hints::quote_cmd_value(requestable.front()));
  else if (requestable.size() > 1)
    lines.push_back("request one: zorv-wiki part request <mpn>");
  return lines;
}

std::vector<std::string> print_batch_status(const Json& batch, std::string_view base) {
  std::vector<std::string> lines;
  const std::string id = field_text(batch, "batch_id");
  const std::string ref = field_text(batch, "ref");
  const std::string state = field_text(batch, "state");
  lines.push_back(fmt::format("batch {}{}  {}", id, ref.empty() ? std::string() : " (" + ref + ")", state));
  if (const Json* counts = json::find(batch, "counts"); counts != nullptr && counts->is_object()) {
    std::string summary;
    // The cases run from most to least settled: summary sent, batch finished, a due time, then no
    // time at all. `finished` has to be the JSON value true; the text "true" does not count.
    const Json* finished = json::find(batch, "finished");
    if (const std::string sent = field_text(batch, "summary_sent_at"); !sent.empty())
      summary = "summary sent " + sent;
    else if (finished != nullptr && finished->is_boolean() && finished->get<bool>())
      summary = "finished, summary on its way";
    else if (const std::string due = field_text(batch, "summary_due_by"); !due.empty())
      summary = "summary when every part has finished, at the latest " + due;
    else
      summary = "summary when every part has finished";
    lines.push_back(fmt::format("  {}; {}", outcome_counts(*counts), summary));
  }
  // Rejected parts follow the accepted items and use the same row layout.
  for (std::string_view key : {"items", "rejected"})
    if (const Json* items = array_field(batch, key))
      for (const Json& item : *items) lines.push_back(batch_item_row(item, base));
  if (state == "open") {
    // The id goes into commands the user may paste into a shell, hence the quoting.
    const std::string quoted = hints::quote_cmd_value(id);
    lines.push_back(fmt::format(
        "  open: add parts with `zorv-wiki part request <MPN> --batch {}`, then `zorv-wiki part batch close {}`", quoted,
        quoted));
  }
  if (const std::string url = field_text(batch, "url"); !url.empty()) lines.push_back("  " + absolute_link(base, url));
  return lines;
}

std::string batch_item_row(const Json& item, std::string_view base) {
  // `label` is the wording to show; the bare `outcome` stands in when the item has no label.
  std::string status = field_text(item, "label");
  if (status.empty()) status = field_text(item, "outcome");
  std::string line = "  " + utf8::pad_right(field_text(item, "mpn"), 24) + " " + utf8::pad_right(status, 16);
  if (const std::string page = field_text(item, "page_url"); !page.empty())
    line += " " + absolute_link(base, page);
  else if (const std::string reason = field_text(item, "reason"); !reason.empty())
    line += " " + reason;
  // Trimming comes before the "stands in for" note is added, so the note follows two spaces after
  // the last text and not after a run of padding.
  line = trimmed_end(std::move(line));
  if (const std::string replaces = field_text(item, "replaces"); !replaces.empty())
    line += fmt::format("  (stands in for {})", replaces);
  return line;
}

std::optional<Hint> bad_datasheet_hint(const Json& reply) {
  std::vector<std::string> refused;
  if (const Json* items = array_field(reply, "items"))
    for (const Json& item : *items)
      if (field_text(item, "code") == "BAD_DATASHEET_LINK") refused.push_back(field_text(item, "mpn"));
  if (refused.empty()) return std::nullopt;
  Hint hint = hints::make_warn_hint(
      "BAD_DATASHEET_LINK", fmt::format("{} row(s) not requested because their datasheet link was refused: {}",
                                        refused.size(), join(refused, ", ")));
  hint = hints::add_hint_action(std::move(hint),
                                "give a public http(s) link to the datasheet (no email address, login, IP address or "
                                "internal host), or leave the Datasheet cell empty, and request those parts again");
  // The command shows just the first refused part as a pattern; the hint's data below lists them
  // all.
  hint = hints::add_hint_cmd_owned(
      std::move(hint),
      fmt::format("zorv-wiki part request {} --datasheet <public link>", hints::quote_cmd_value(refused.front())));
  Json mpns = Json::array();
  for (const std::string& m : refused) mpns.push_back(m);
  Json data = Json::object();
  data["mpns"] = std::move(mpns);
  return hints::add_hint_data(std::move(hint), std::move(data));
}

}  // namespace zw::part
