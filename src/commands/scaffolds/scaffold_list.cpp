/*
 * Fetches the wiki's scaffold list, turns its loosely typed JSON into text, and resolves what a
 * user typed to one entry or to a set of file kinds. Data runs from scaffold_list_query through
 * fetch_scaffold_list, which keeps both the whole body and a separate copy of the entries, and
 * then into the table of run_scaffolds_list or, for a single entry, into find_scaffold and
 * print_scaffold. The formatters accept the pointer json::find yields, so an absent or wrongly
 * typed field turns into a placeholder or empty text. No state is kept between calls.
 */
#include "commands/scaffolds/scaffold_list.h"

#include "commands/common/final_component.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "client/api_client.h"
#include "commands/common/query_string.h"
#include "commands/scaffolds/scaffold_refs.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/percent.h"
#include "support/process_settings.h"
#include "support/safe_name.h"
#include "support/table.h"
#include "support/utf8.h"

namespace zw::scaffolds {

namespace {

// Absent fields, null and non-text values all read as "", so callers pass a lookup straight in
// without a check of their own.
std::string text_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Strict on purpose of type: 1 or "true" counts as false, and so does an absent field.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// Text unchanged; any other JSON value as compact JSON.
std::string shown_value(const Json& value) {
  // Dumping a string as JSON would put quotes around it, so text is taken out directly.
  return value.is_string() ? value.get<std::string>() : json::compact(value);
}

// Units are powers of 1024: 1572864 gives "1.5 MB", 2048 gives "2 KB" and 1023 gives "1023 B". A
// size that is no non-negative integer gives "".
std::string model_size_text(const Json* size) {
  const std::optional<std::uint64_t> bytes = json::non_negative_integer(size);
  if (!bytes) return "";
  if (*bytes >= 1048576) return numbers::fixed(static_cast<double>(*bytes) / 1048576.0, 1) + " MB";
  if (*bytes >= 1024) return numbers::fixed(static_cast<double>(*bytes) / 1024.0, 0) + " KB";
  return fmt::format("{} B", *bytes);
}

std::string model_address(const Json* url, std::string_view base) {
  const std::string u = text_or_empty(url);
  if (u.empty()) return "";
  // A path such as "/files/a" is joined to `base`, which must not end in "/" or the slash would
  // double. Anything else is taken as a complete address and returned unchanged.
  if (u.front() == '/') return std::string(base) + u;
  return u;
}

}  // namespace

PathQuery scaffold_list_query(const std::optional<std::string>& line, bool all) {
  std::optional<std::string> word;
  // A line of blanks counts as not given, so it does not filter the list.
  if (line && !utf8::trim(*line).empty()) word = std::string(utf8::trim(*line));
  // An unset value leaves its parameter out, so `all` sends no `supported` at all rather than a
  // zero.
  return build_query_string({{"supported", all ? std::nullopt : std::optional<std::string>("1")}, {"line", word}});
}

Result<ScaffoldList> fetch_scaffold_list(const ApiClient& client, const PathQuery& query) {
  JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/scaffolds"})).with_query(query)));
  // Tested ahead of the general status check; a missing route would otherwise end as a plain HTTP
  // failure, without the hint to search for the pages instead.
  if (hints::is_missing_endpoint(reply.status, reply.body)) {
    Json data = Json::object();
    data["http_status"] = reply.status;
    data["response"] = reply.body;
    Hint hint = hints::make_error_hint(
        "SCAFFOLDS_UNAVAILABLE", "this wiki does not serve the scaffold list yet (it needs tarnwell 8bd49a51 or later)");
    hint = hints::add_hint_action(std::move(hint), "scaffolds are molecule pages: search for them meanwhile");
    hint = hints::add_hint_cmd(std::move(hint), "zorv-wiki search scaffold");
    return output::failure(std::move(data), {std::move(hint)});
  }
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  ScaffoldList list;
  list.status = reply.status;
  // A reply with no "scaffolds" array is not an error here: it yields an empty list, which the
  // callers report in their own way.
  if (const Json* s = json::find(&reply.body, "scaffolds"); s != nullptr && s->is_array())
    list.entries.assign(s->begin(), s->end());
  // Moved last, because `s` points into reply.body while the entries are copied. The copies stay
  // valid when a caller later moves the body away.
  list.body = std::move(reply.body);
  return list;
}

std::string format_scaffold_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return "?";
  const double v = value->get<double>();
  // The bound is checked before the cast: below 1e15 an integral double is exact and fits an
  // int64_t. 12.0 prints as "12".
  if (std::fabs(v) < 1e15 && std::trunc(v) == v) return fmt::format("{}", static_cast<std::int64_t>(v));
  std::string text = numbers::fixed(v, 3);
  // Zeros are trimmed only behind a decimal point, so the digits of a whole number are never cut.
  // 2.54 goes "2.540", then "2.54".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point is left bare when all three decimals were zeros: 1.0004 goes "1.000", "1.", then
    // "1".
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

// An object that lacks one coordinate keeps its shape: x of 50 and no y gives "50 x ?".
std::string format_scaffold_point(const Json* value) {
  if (value == nullptr || !value->is_object()) return "-";
  return fmt::format("{} x {}", format_scaffold_number(json::find(*value, "x")),
                     format_scaffold_number(json::find(*value, "y")));
}

std::string format_scaffold_contacts(const Json& entry) {
  const Json* contacts = json::find(&entry, "contacts");
  if (contacts == nullptr || !contacts->is_object()) return "-";
  const std::string count = format_scaffold_number(json::find(*contacts, "count"));
  const Json* pitch = json::find(json::find(contacts, "grid"), "pitchMm");
  // A count of 120 with a pitch of 2.54 gives "120 @ 2.54 mm"; a null pitch leaves the bare count.
  if (pitch != nullptr && !pitch->is_null()) return fmt::format("{} @ {} mm", count, format_scaffold_number(pitch));
  return count;
}

// Takes two passes, since no row can be padded until every row has been measured. Characters are
// counted rather than bytes, because a non-ASCII letter takes several bytes but one column step.
std::vector<std::string> scaffold_table_widths(const std::vector<std::array<std::string, 6>>& rows) {
  std::array<std::size_t, 6> widths{};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < 6; ++i) widths[i] = std::max(widths[i], utf8::char_count(row[i]));
  return table::render_table_rows(rows, widths);
}

// Reduces the reference to a lower-case key of at most two segments, tries it as a full ref or id,
// and only then as a bare slug. A page address with the path "Acme/Grid-A/?tab=1" becomes
// "acme/grid-a".
std::optional<Json> find_scaffold(const std::vector<Json>& entries, std::string_view reference) {
  std::string_view text = utf8::trim(reference);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    text = text.substr(scheme + 3);
    const std::size_t slash = text.find('/');
    // An address with a host and no path leaves nothing to look up, and the empty key below then
    // ends the search.
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  if (const std::size_t cut = text.find_first_of("?#"); cut != std::string_view::npos) text = text.substr(0, cut);
  std::vector<std::string_view> segments;
  // At the last segment find() gives npos, which min() clamps to the text's size; `start` then
  // passes the size and ends the loop. Doubled slashes make empty segments, which are skipped.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    if (slash > start) segments.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  std::string key;
  // Segments after the second are dropped, so "acme/grid-a/files" still looks up "acme/grid-a".
  if (segments.size() == 1) key = std::string(segments[0]);
  else if (segments.size() >= 2) key = fmt::format("{}/{}", segments[0], segments[1]);
  key = utf8::to_lower(key);
  // Needed before the comparisons: an entry without a ref or id reads as "", which an empty key
  // would match.
  if (key.empty()) return std::nullopt;

  // This pass covers all entries before slugs are tried, so an exact ref or id wins over another
  // entry's slug. With duplicates, the first in list order is returned.
  for (const Json& e : entries) {
    if (utf8::to_lower(text_or_empty(json::find(&e, "ref"))) == key) return e;
    if (utf8::to_lower(text_or_empty(json::find(&e, "id"))) == key) return e;
  }
  // The last component of a ref holds no slash, so a key with one could not match below.
  if (key.find('/') != std::string::npos) return std::nullopt;
  const Json* only = nullptr;
  std::size_t matches = 0;
  // Counts every match instead of stopping at the first, to detect a slug that several owners use.
  for (const Json& e : entries) {
    const std::string ref = utf8::to_lower(text_or_empty(json::find(&e, "ref")));
    const std::size_t slash = ref.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(ref) : std::string_view(ref).substr(slash + 1);
    if (last == key) {
      only = &e;
      ++matches;
    }
  }
  // Two owners with the same slug give no result rather than an arbitrary pick.
  if (matches == 1) return *only;
  return std::nullopt;
}

// Starts with a space so that callers can put it directly behind a count: "4" followed by " (MP
// x4)". A value that is not a number shows as "x?".
std::string format_scaffold_types(const Json* value) {
  if (value == nullptr || !value->is_object() || value->empty()) return "";
  std::string out = " (";
  bool first = true;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{} x{}", it.key(), format_scaffold_number(&it.value()));
  }
  return out + ")";
}

// Despite the name, nothing is printed: the lines are returned so that `scaffolds get` can add its
// download report before output. Values start at column 16 throughout the upper part, so a new
// label has to be padded to match.
std::vector<std::string> print_scaffold(const Json& entry, std::string_view base) {
  std::vector<std::string> lines;
  const std::string version = text_or_empty(json::find(&entry, "version"));
  lines.push_back(fmt::format("{}  {}{}  {}", text_or_empty(json::find(&entry, "ref")),
                              text_or_empty(json::find(&entry, "title")), version.empty() ? "" : "  v" + version,
                              is_true(json::find(&entry, "supported")) ? "(supported: the launch scaffold)"
                                                                   : "(not supported)"));
  if (const std::string brief = text_or_empty(json::find(&entry, "brief")); !brief.empty()) lines.push_back("  " + brief);
  lines.push_back("  line          " + text_or_empty(json::find(&entry, "line")));
  lines.push_back(fmt::format("  span          {} mm (between the corner machine pins)",
                              format_scaffold_point(json::find(&entry, "spanMm"))));
  lines.push_back(fmt::format("  outline       {} mm (the board)", format_scaffold_point(json::find(&entry, "outlineMm"))));

  const Json* pins = json::find(&entry, "machinePins");
  // The row stays with a "-" when the data is absent, unlike the optional rows such as the brief.
  if (pins == nullptr || !pins->is_object()) {
    lines.emplace_back("  machine pins  -");
  } else {
    lines.push_back(fmt::format("  machine pins  {}{}", format_scaffold_number(json::find(*pins, "count")),
                                format_scaffold_types(json::find(*pins, "types"))));
    const Json* positions = json::find(*pins, "positions");
    if (positions != nullptr && positions->is_array() && !positions->empty()) {
      std::string joined;
      // Builds one line for all positions, such as "MP1 (0, 0), MP2 (50, 0)".
      for (const Json& p : *positions) {
        if (!joined.empty()) joined += ", ";
        joined += fmt::format("{} ({}, {})", text_or_empty(json::find(&p, "name")), format_scaffold_number(json::find(&p, "x")),
                              format_scaffold_number(json::find(&p, "y")));
      }
      lines.push_back("                " + joined);
    }
  }

  const Json* contacts = json::find(&entry, "contacts");
  if (contacts == nullptr || !contacts->is_object()) {
    lines.emplace_back("  contacts      -");
  } else {
    lines.push_back(fmt::format("  contacts      {}{}", format_scaffold_number(json::find(*contacts, "count")),
                                format_scaffold_types(json::find(*contacts, "types"))));
    const Json* grid = json::find(*contacts, "grid");
    if (grid != nullptr && grid->is_object()) {
      const Json* origin = json::find(*grid, "originMm");
      lines.push_back(fmt::format(
          "                grid {} x {} (columns x rows) at {} mm pitch, origin ({}, {})",
          format_scaffold_number(json::find(*grid, "columns")), format_scaffold_number(json::find(*grid, "rows")),
          format_scaffold_number(json::find(*grid, "pitchMm")), format_scaffold_number(json::find(origin, "x")),
          format_scaffold_number(json::find(origin, "y"))));
    }
  }

  // Two leading spaces, the label padded to 13 and one more space reach the same column 16 as the
  // fixed labels. These values may be text or structured JSON, hence shown_value.
  for (auto [label, key] : {std::pair{"hole set", "holeSet"}, std::pair{"model bounds", "modelBounds"}}) {
    const Json* value = json::find(&entry, key);
    if (value != nullptr && !value->is_null())
      lines.push_back(fmt::format("  {} {}", utf8::pad_right(label, 13), shown_value(*value)));
  }

  const Json* models = json::find(&entry, "models");
  if (models != nullptr && models->is_object()) {
    lines.emplace_back("  files");
    // Walks the known kinds, so the order is fixed whatever the reply's order, and a kind outside
    // the array is not shown.
    for (std::string_view kind : kScaffoldFileKinds) {
      const Json* file = json::find(*models, kind);
      if (file == nullptr) continue;
      // The longest kind, "footprint", has 9 characters, so a pad of 10 keeps the columns aligned.
      lines.push_back(fmt::format("    {} {}  {}  {}", utf8::pad_right(kind, 10), text_or_empty(json::find(file, "path")),
                                  model_size_text(json::find(file, "size")), model_address(json::find(file, "url"), base)));
    }
  }
  if (const std::string url = text_or_empty(json::find(&entry, "url")); !url.empty()) lines.push_back("  page          " + url);
  return lines;
}

// The string alternative carries the refused word, and the vector the accepted kinds; callers must
// test which one they hold.
std::variant<std::vector<std::string>, std::string> parse_scaffold_file_kinds(const std::optional<std::string>& value) {
  std::vector<std::string> kinds;
  // A blank value is treated like an absent one and gives the default kinds.
  if (!value || utf8::trim(*value).empty()) {
    for (std::string_view k : kDefaultScaffoldFileKinds) kinds.emplace_back(k);
    return kinds;
  }
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a further comma, substr(0, npos) takes the whole rest. Case and blanks do not
    // matter: "Web, CAD" gives web and cad.
    const std::string piece = utf8::to_lower(utf8::trim(rest.substr(0, comma)));
    if (!piece.empty()) {
      // Replaces what was gathered and stops at once, so words after "all" are not examined, while
      // an unknown word before it is still refused.
      if (piece == "all") {
        kinds.clear();
        for (std::string_view k : kScaffoldFileKinds) kinds.emplace_back(k);
        return kinds;
      }
      if (std::find(kScaffoldFileKinds.begin(), kScaffoldFileKinds.end(), piece) == kScaffoldFileKinds.end())
        return piece;
      // A repeated kind is dropped, since `scaffolds get` would otherwise refuse its second copy
      // as a name already taken.
      if (std::find(kinds.begin(), kinds.end(), piece) == kinds.end()) kinds.push_back(piece);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return kinds;
}

std::string join_with_or(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  if (words.size() == 1) return words[0];
  std::string out;
  // Stops before the last word, which is joined with " or " instead of a comma.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) out += (i > 0 ? ", " : "") + words[i];
  return out + " or " + words.back();
}

// Directories in `path` play no part in the result. The fallback carries the kind, so two kinds
// that fall back get different names: a web file at "x/scaffold.json" becomes "scaffold.web".
std::string scaffold_file_name(std::string_view path, std::string_view kind) {
  const std::string_view name = utf8::trim(final_component(path));
  // A plain name, and never the entry's own scaffold.json, which the run writes last.
  if (!is_safe_name(name) || name == "scaffold.json")
    return fmt::format("scaffold.{}", kind);
  return std::string(name);
}

Result<int> run_scaffolds_list(const List& list, const ApiClient& client) {
  ScaffoldList fetched = ZW_TRY(fetch_scaffold_list(client, scaffold_list_query(list.line, list.all)));
  Hints hints;
  const std::vector<std::string> supported = supported_scaffold_refs(fetched.entries);
  // With one supported scaffold the hint names it; with several it lists them all but suggests a
  // command for the first. With none there is no launch hint.
  if (supported.size() == 1) {
    hints.push_back(hints::add_hint_cmd_owned(
        hints::make_info_hint("SCAFFOLD_LAUNCH",
                              fmt::format("Zorv supports {} at launch; start layouts on it", supported[0])),
        fmt::format("zorv-wiki scaffolds get {} --out <dir>", hints::quote_cmd_value(supported[0]))));
  } else if (supported.size() > 1) {
    std::string all;
    for (const std::string& r : supported) all += (all.empty() ? "" : ", ") + r;
    hints.push_back(hints::add_hint_cmd_owned(
        hints::make_info_hint("SCAFFOLD_LAUNCH",
                              fmt::format("Zorv supports these scaffolds today: {}; start layouts on one of them", all)),
        fmt::format("zorv-wiki scaffolds get {} --out <dir>", hints::quote_cmd_value(supported[0]))));
  }
  if (!list.all)
    hints.push_back(hints::add_hint_cmd(
        hints::make_info_hint("SCAFFOLDS_SUPPORTED_ONLY",
                              "only the supported sizes are listed; other sizes exist but Zorv does not support "
                              "them yet"),
        "zorv-wiki scaffolds list --all"));
  // The hints are built before this branch because both outputs carry them; the table is skipped
  // in JSON mode.
  if (settings::json_mode()) {
    output::print_ok(std::move(fetched.body), std::move(hints));
    return 0;
  }
  std::vector<std::string> lines;
  if (fetched.entries.empty()) {
    lines.emplace_back(list.all ? "no scaffolds you can see" : "no supported scaffolds");
  } else {
    std::vector<std::array<std::string, 6>> rows;
    // The titles go in as an ordinary first row, so they count towards the column widths.
    rows.push_back({"REF", "LINE", "SPAN (mm)", "OUTLINE (mm)", "CONTACTS", "SUPPORTED"});
    for (const Json& e : fetched.entries)
      rows.push_back({text_or_empty(json::find(&e, "ref")), text_or_empty(json::find(&e, "line")),
                      format_scaffold_point(json::find(&e, "spanMm")), format_scaffold_point(json::find(&e, "outlineMm")),
                      format_scaffold_contacts(e), is_true(json::find(&e, "supported")) ? "yes (launch)" : "no"});
    lines = scaffold_table_widths(rows);
  }
  output::print_ok_lines(lines, std::move(fetched.body), std::move(hints));
  return 0;
}

}  // namespace zw::scaffolds
