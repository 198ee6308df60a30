/*
 * Looks parts up by their ids: gathers ids from the command line and from a text or CSV file, asks
 * the wiki for them in chunks, and prints the rows with hints. lookup_with drives the whole path.
 * Values pass through normalize_zpn first, because the tests for a usable id and the search for
 * repeats compare normalized text. read_zpn_list turns a file into ids plus a count of rows
 * without one, chunk_lookup_ids splits the joined list so that no request grows too long, and the
 * parts of the replies collect in one row list. Hints and lines are made from that list before the
 * JSON data takes the rows over.
 */
#include "commands/part/part_lookup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/bom_text.h"
#include "commands/common/input_text.h"
#include "commands/part/bom_file.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"
#include "support/table.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

// One request asks for at most this many ids, in about this many characters of encoded ids.
constexpr std::size_t kMaxChunkIds = 200;
constexpr std::size_t kMaxChunkWeight = 6000;
// A chunk that keeps getting 429 is sent at most this many times.
constexpr int kMaxAttempts = 4;
// Merged pairs named in the hint; the rest are counted.
constexpr std::size_t kMaxMergedShown = 10;

// The header names of a ZPN column, in order of preference.
constexpr std::array<std::string_view, 5> kZpnColumnNames = {"zpn", "zorv", "zorv number", "zorv no", "public id"};

bool has_field(const Json& row, std::string_view key) { return json::find(row, key) != nullptr; }

// `merged_from` present and not null.
bool is_merged(const Json& row) {
  const Json* from = json::find(row, "merged_from");
  return from != nullptr && !from->is_null();
}

bool is_ascii_pg_prefix(std::string_view text) {
  // The length test must come first, since the three bytes below are read without another check.
  // Upper case is folded for ASCII letters only, so "PG_" and "Pg_" match whatever the locale.
  if (text.size() < 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(text[0]) == 'p' && lower(text[1]) == 'g' && text[2] == '_';
}

// A header cell's key: lower case, reduced to its runs of letters and digits joined by single
// spaces ("Zorv No." -> "zorv no").
std::string header_key(std::string_view cell) {
  const std::string lower = utf8::to_lower(cell);
  const std::string_view text = lower;
  std::string key;
  // A separator is only remembered here and written before the next letter or digit, so the key
  // never starts or ends with a space. "Zorv #" becomes "zorv", which is why the list of names
  // holds that bare word.
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> c = utf8::next_scalar(text, pos);
    if (pos == at) ++pos;  // never stand still on a broken sequence
    if (c && utf8::is_alphanumeric(*c)) {
      if (pending_space && !key.empty()) key += ' ';
      pending_space = false;
      key.append(text.substr(at, pos - at));
    } else {
      pending_space = true;
    }
  }
  return key;
}

// The id a cell gives, or nothing.
std::optional<std::string> id_of(std::string_view cell) {
  // Normalizing comes before the test because is_lookup_ref knows "pg_" in lower case only;
  // "PG_12" is accepted as "pg_12".
  std::string id = normalize_zpn(cell);
  if (!is_lookup_ref(id)) return std::nullopt;
  return id;
}

// Reads the next record and the id its cell in `column` gives: false at the end; `id` empty when
// the cell gives none. Only that one cell is kept, however long the line.
bool next_cell_id(DelimitedReader& reader, std::size_t column, std::optional<std::string>& id) {
  if (!reader.next(column + 1)) return false;
  // A record too short to have the column reads as an empty cell, which gives no id, so it still
  // counts as a row without one.
  id = id_of(column < reader.size() ? reader.cell(column) : std::string_view());
  return true;
}

// How many records after the header give an id in `column`. Each count reads the text afresh,
// so no record is kept.
std::size_t count_valid(std::string_view text, DelimitedReader::Options options, std::size_t column) {
  DelimitedReader reader(text, options);
  std::size_t valid = 0;
  std::optional<std::string> id;
  // This first call uses up the header record, which must not count as a row; a text without
  // records ends here.
  if (!next_cell_id(reader, column, id)) return 0;
  while (next_cell_id(reader, column, id))
    if (id) ++valid;
  return valid;
}

// The ids of one command-line value: pieces between ",", " " and LF, normalized, empty ones left out.
void add_command_line_ids(std::string_view value, std::vector<std::string>& ids) {
  while (true) {
    const std::size_t end = value.find_first_of(", \n");
    std::string id = normalize_zpn(value.substr(0, end));
    // Values from the command line are not put to the is_lookup_ref test that file cells go
    // through; whatever is left after normalizing is sent, and the wiki answers for it. "A,,B"
    // gives two ids.
    if (!id.empty()) ids.push_back(std::move(id));
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
}

Result<RequestPath> chunk_path(const std::vector<std::string>& chunk) {
  return ZW_TRY(request_path("GET", {"/api/parts"})).with_query(build_query_string({QueryItem::list("ids", chunk)}));
}

// The pause a 429 asks for, in seconds: its retry_after within 1 to 60, else 5.
std::uint64_t pause_seconds(const Json& body) {
  const std::optional<std::uint64_t> after = json::non_negative_integer(json::find(body, "retry_after"));
  // A missing retry_after, or one that is not a whole number of zero or more, falls back to 5. The
  // clamp turns 0 into 1, so there is always some pause, and 600 into 60.
  if (!after) return 5;
  return std::clamp<std::uint64_t>(*after, 1, 60);
}

Hint no_ids_hint(const std::string& shown) {
  Hint hint = hints::make_error_hint("NO_ZORV_NUMBERS", fmt::format("{} has no ZPNs to look up", shown));
  hint = hints::add_hint_action(std::move(hint),
                                "give one ZPN per line, or a CSV with a column named ZPN, Zorv # or Zorv Number. For "
                                "maker's part numbers, search instead");
  return hints::add_hint_cmd(std::move(hint), "zorv-wiki search <part number>");
}

Hint unavailable_hint(std::string_view first_id) {
  Hint hint = hints::make_error_hint("ZORV_NUMBERS_UNAVAILABLE", "this wiki cannot look parts up by ZPN yet");
  hint = hints::add_hint_action(std::move(hint), "one page at a time works: its stats take an ZPN too");
  // The id is the user's own value, as normalized, not the wiki's.
  return hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki page stats {}", first_id));
}

Hints result_hints(const std::vector<PartLookupRow>& rows, std::size_t missing, std::size_t rows_without_id) {
  Hints hints;
  std::vector<std::string> pairs;
  std::size_t merged = 0;
  for (const PartLookupRow& row : rows) {
    if (!is_merged(row)) continue;
    // The counter runs on past the limit while the pairs stop at it: 13 merged parts give ten
    // pairs and "and 3 more".
    if (++merged <= kMaxMergedShown)
      pairs.push_back(fmt::format("{} is now {}", json::string_or(row, "asked"), json::string_or(row, "zorv_number")));
  }
  if (merged > 0) {
    std::string message = join(pairs, "; ");
    if (merged > kMaxMergedShown) message += fmt::format("; and {} more", merged - kMaxMergedShown);
    hints.push_back(hints::add_hint_action(
        hints::make_warn_hint("PARTS_MERGED", std::move(message)),
        "the part's page was merged into another. The old ZPN keeps working; put the new one in your BOM"));
  }
  if (missing > 0) {
    // This hint is an error while the merge hint is a warning, in line with lookup_with, where
    // missing parts change the exit code and merged ones do not.
    Hint hint = hints::make_error_hint(
        "PART_NOT_FOUND",
        fmt::format("{} of {} not found: unknown, deleted, or private to someone else", missing, rows.size()));
    hint = hints::add_hint_action(std::move(hint), "check the ZPN, or find the part by its maker's part number");
    hints.push_back(hints::add_hint_cmd(std::move(hint), "zorv-wiki search <part number>"));
  }
  if (rows_without_id > 0)
    hints.push_back(hints::make_info_hint(
        "ROWS_WITHOUT_ZORV_NUMBER",
        fmt::format("{} row(s) in the file have no ZPN and were not looked up", rows_without_id)));
  return hints;
}

}  // namespace

std::string normalize_zpn(std::string_view text) {
  auto strip_quotes = [](std::string_view t) {
    while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
    return t;
  };
  // Trimmed on both sides of the quotes, because a quoted cell can have spaces outside the quotes
  // and inside them.
  std::string_view t = utf8::trim(strip_quotes(utf8::trim(text)));
  if (const std::size_t scheme = t.find("://"); scheme != std::string_view::npos) {
    // The search starts after the three bytes of "://", so the slash found is the one that ends
    // the host. An address without a path has no id in it and gives an empty text.
    const std::size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);
  }
  // Without "?" or "#" the search gives npos, and substr then keeps the whole text.
  t = t.substr(0, t.find_first_of("?#"));
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.ends_with('/')) t.remove_suffix(1);
  std::string out;
  if (t.size() > 4 && t.starts_with("p/pg_")) {
    out = "pg_";
    // Skips the five bytes of "p/pg_", as the "pg_" is already written.
    out.append(t.substr(5));
  } else {
    out.assign(t);
  }
  // Only "pg_" ids are lowered; other references, such as "Maker/Part", keep the case they were
  // typed in.
  if (is_ascii_pg_prefix(out)) return utf8::to_lower(out);
  return out;
}

bool is_identifier_text(std::string_view text) {
  // all_of is true for an empty range, so without this line "maker/" would pass as a reference
  // with an empty second half.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

bool is_lookup_ref(std::string_view text) {
  // After the "pg_" prefix nothing more is checked here; whether the id exists is for the wiki to
  // say.
  if (text.size() >= 3 && text.starts_with("pg_")) return true;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // The text is split at the first slash, and a slash is no identifier character, so "a/b" passes
  // while "a/b/c" fails on its second half.
  return is_identifier_text(text.substr(0, slash)) && is_identifier_text(text.substr(slash + 1));
}

// Finds the id column and reads the ids from it. The first record is judged as a header, each
// labelled column is then counted in a pass of its own over the text, and the first reader goes on
// from the second record to collect the ids. With no labelled column the first cell of every
// record is taken, which also covers a plain list with one id per line.
ZpnList read_zpn_list(std::string_view text) {
  text = skip_byte_order_mark(text);
  ZpnList list;
  const std::string_view first_line = first_record_line(text, false);
  if (first_line.empty()) return list;
  // The delimiter is settled by the first line alone and used for the whole text, in the counting
  // passes too.
  const DelimitedReader::Options options{vote_delimiter(first_line), false};
  DelimitedReader reader(text, options);
  // The first column that each header name labels, in the names' order; the header is judged
  // cell by cell, so no copy of a long line is kept.
  std::vector<std::optional<std::size_t>> labelled(kZpnColumnNames.size());
  std::string first_cell;
  const bool any = reader.next_each([&](std::size_t i, std::string_view cell) {
    // Kept because the reader moves past this record; if no column turns out to be labelled, this
    // cell is data.
    if (i == 0) first_cell.assign(cell);
    if (utf8::trim(cell).empty()) return;
    const std::string key = header_key(cell);
    for (std::size_t n = 0; n < kZpnColumnNames.size(); ++n)
      if (!labelled[n] && key == kZpnColumnNames[n]) labelled[n] = i;
  });
  if (!any) return list;

  std::optional<std::size_t> column;
  std::size_t column_valid = 0;
  for (const std::optional<std::size_t>& candidate : labelled) {
    if (!candidate || column == candidate) continue;
    const std::size_t valid = count_valid(text, options, *candidate);
    // The column with the most usable ids wins, and a tie stays with the earlier name. If "ZPN"
    // has 2 and "Zorv #" has 7, the second is read; with 5 each it is "ZPN". The first candidate
    // is taken even with none, so that a labelled file is never read by its first column instead.
    if (!column || valid > column_valid) {
      column = candidate;
      column_valid = valid;
    }
  }

  // Each data record adds either one id or one to the count, so the two together give the number
  // of records read.
  auto take = [&](std::optional<std::string> id) {
    if (id)
      list.ids.push_back(std::move(*id));
    else
      ++list.rows_without_id;
  };
  if (!column) take(id_of(first_cell));  // without a labelled column the first line is a record too
  // The reader already stands behind the first record, so a header is neither looked up nor
  // counted as a row without an id.
  std::optional<std::string> id;
  while (next_cell_id(reader, column.value_or(0), id)) take(std::move(id));
  return list;
}

// Fills chunks in the order given, so rows gathered chunk by chunk follow the ids asked for as far
// as the wiki keeps that order. No ids give no chunks, and a chunk that exists holds at least one
// id.
std::vector<std::vector<std::string>> chunk_lookup_ids(const std::vector<std::string>& ids) {
  std::vector<std::vector<std::string>> chunks;
  std::size_t total = 0;
  for (const std::string& id : ids) {
    // The weight is the encoded length, since an id such as "a/b" can grow when it is written into
    // a query.
    const std::size_t weight = query_value(id).size() + 1;  // its comma
    // The empty test has to come first, as back() needs a chunk. With ids that weigh 50 each, 120
    // fill a chunk to exactly 6000 and the next one opens a new chunk. A single id above the limit
    // still goes out, in a chunk of its own.
    if (chunks.empty() || chunks.back().size() >= kMaxChunkIds || total + weight > kMaxChunkWeight) {
      chunks.emplace_back();
      total = 0;
    }
    chunks.back().push_back(id);
    total += weight;
  }
  return chunks;
}

std::vector<std::string> print_lookup_table(const std::vector<PartLookupRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size() + 1);
  cells.push_back({"ZPN", "PART", "MAKER", "PACKAGE", "PAGE"});
  auto or_dash = [](std::string text) { return text.empty() ? std::string("-") : text; };
  for (const PartLookupRow& row : rows) {
    // A row with an `error` has only the id that was asked for, so it gets two cells and skips the
    // rest.
    if (has_field(row, "error")) {
      cells.push_back({json::string_or(row, "asked"), "not found"});
      continue;
    }
    std::string part = json::string_or(row, "mpn");
    // Parts without a maker's number are shown by their title, cut to 32 so that one long title
    // does not widen the table.
    if (part.empty()) part = table::truncate_cell(json::string_or(row, "title"), 32);
    std::string page = json::string_or(row, "page");
    if (is_merged(row)) page += fmt::format("  (was {})", json::string_or(row, "asked"));
    cells.push_back({json::string_or(row, "zorv_number"), std::move(part),
                     or_dash(table::truncate_cell(json::string_or(row, "manufacturer"), 24)),
                     or_dash(table::truncate_cell(json::string_or(row, "package"), 24)), std::move(page)});
  }
  return table::format_table_rows(cells);
}

void push_field_line(std::vector<std::string>& lines, std::string_view label, std::string_view value) {
  // Callers pass whatever they have and leave it to this test to drop fields without a value.
  if (value.empty()) return;
  // Two spaces, a label padded to 11 and one more space put values at the same column; the "was"
  // line in print_lookup_detail is spaced by hand to match, so change both together.
  std::string line = "  " + utf8::pad_right(label, 11);
  line += ' ';
  line += value;
  lines.push_back(std::move(line));
}

// Used for Zorv's own stock and for the other distributors, which keep their date under different
// keys, hence `date_key`. Stock and price are each optional, and a stock of 0 is still shown.
std::string distributor_line(const Json& object, std::string_view date_key) {
  std::vector<std::string> parts;
  if (const std::optional<std::uint64_t> stock = json::non_negative_integer(json::find(object, "stock")))
    parts.push_back(fmt::format("{} in stock", *stock));
  if (const Json* price = json::find(object, "unit_price"); price != nullptr && price->is_number())
    parts.push_back(table::format_price(price->get<double>()) + " each");
  std::string line = join(parts, ", ");
  const std::string date = json::string_or(object, date_key);
  // The eleventh byte must begin a character, so the cut never splits one.
  const bool has_date = date.size() == 10 ||
                        (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xC0) != 0x80);
  // Keeps the first ten bytes, the day of a longer timestamp. A date without stock or price would
  // date nothing, so it is dropped and the line stays empty.
  if (has_date && !line.empty()) line += fmt::format(" on {}", std::string_view(date).substr(0, 10));
  return line;
}

std::vector<std::string> print_lookup_detail(const PartLookupRow& row) {
  // A row that was not found has no other fields worth a line, so the detail ends here.
  if (has_field(row, "error")) return {fmt::format("{}  not found", json::string_or(row, "asked"))};
  std::vector<std::string> lines;
  lines.push_back(fmt::format("ZPN {}  {}", json::string_or(row, "zorv_number"), json::string_or(row, "title")));
  if (is_merged(row))
    lines.push_back(fmt::format("  was         {} (merged into this part)", json::string_or(row, "asked")));

  std::vector<std::string> maker;
  for (std::string_view key : {"mpn", "manufacturer"})
    if (std::string value = json::string_or(row, key); !value.empty()) maker.push_back(std::move(value));
  push_field_line(lines, "part", join(maker, ", "));
  push_field_line(lines, "package", json::string_or(row, "package"));
  push_field_line(lines, "category", json::string_or(row, "category"));
  if (const Json* stock = json::find(row, "zorv_stock")) push_field_line(lines, "Zorv stock", distributor_line(*stock, "as_of"));
  if (const Json* basic = json::find(row, "basic_part"); basic != nullptr && basic->is_boolean() && basic->get<bool>())
    push_field_line(lines, "basic part", "yes: Zorv keeps it on the assembly line");

  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDistributors = {
      {{"mouser", "Mouser"}, {"digikey", "DigiKey"}, {"lcsc", "LCSC"}}};
  for (const auto& [key, label] : kDistributors) {
    const Json* d = json::at_pointer(row, fmt::format("/distributors/{}", key));
    if (d == nullptr || !d->is_object()) continue;
    std::string value = json::string_or(*d, "part_number");
    // Stock and price go in brackets after the distributor's part number; with neither, the number
    // stands alone.
    if (const std::string line = distributor_line(*d, "checked_at"); !line.empty()) value += fmt::format("  ({})", line);
    push_field_line(lines, label, value);
  }

  if (const Json* has = json::find(row, "has"); has != nullptr && has->is_object()) {
    std::vector<std::string> features;
    for (const auto& [key, value] : has->items()) {
      // Features that are false, or not boolean at all, are passed over, so the line names only
      // what the part has.
      if (!value.is_boolean() || !value.get<bool>()) continue;
      if (key == "model_3d") {
        features.emplace_back("3D model");
      } else {
        // Unlisted keys become words by swapping underscores for spaces, so a new feature such as
        // "low_power" shows as "low power" without a change here.
        std::string name = key;
        std::replace(name.begin(), name.end(), '_', ' ');
        features.push_back(std::move(name));
      }
    }
    push_field_line(lines, "has", join(features, ", "));
  }
  push_field_line(lines, "page", json::string_or(row, "page") + "  " + json::string_or(row, "url"));
  return lines;
}

// Returns the exit code: 0 when no row is missing, 1 when a part is missing or the wiki answers
// with an error, 2 when the file holds no usable id. Failures to read the input or to send a
// request leave through ZW_TRY as errors instead.
Result<int> lookup_with(const std::vector<std::string>& numbers, const std::optional<std::string>& file,
                        const ApiClient& client, PartIo& io) {
  // Ids from the command line come first and those of the file after them; the rows are asked for
  // in that order.
  std::vector<std::string> ids;
  for (const std::string& value : numbers) add_command_line_ids(value, ids);

  std::size_t rows_without_id = 0;
  if (file) {
    InputTextOptions options;
    options.read_stdin = io.read_stdin;
    const std::string text = *file == "-"
                                 ? ZW_TRY(read_input_text("-", kLookupFileCap, options).context("reading standard input"))
                                 : ZW_TRY(wrap_reading_input_file(read_input_text(*file, kLookupFileCap, options), *file));
    ZpnList list = read_zpn_list(text);
    // A file without ids ends the command before anything is sent, even when ids were also given
    // on the command line.
    if (list.ids.empty()) {
      const std::string shown = platform::path_text(std::filesystem::path(*file));
      Json data = Json::object();
      data["file"] = shown;
      data["rows_without_a_number"] = list.rows_without_id;
      io.printer.error(std::move(data), {no_ids_hint(shown)});
      return 2;
    }
    rows_without_id = list.rows_without_id;
    for (std::string& id : list.ids) ids.push_back(std::move(id));
  }

  // Repeats are dropped after normalizing, so "PG_1" and "pg_1" count as one. The first occurrence
  // keeps its place, and the number left out is reported in the data.
  std::size_t repeated = 0;
  {
    std::unordered_set<std::string> seen;
    std::vector<std::string> unique;
    unique.reserve(ids.size());
    for (std::string& id : ids) {
      // insert copies the id into the set, so moving the original into the list afterwards leaves
      // the set whole.
      if (seen.insert(id).second)
        unique.push_back(std::move(id));
      else
        ++repeated;
    }
    ids = std::move(unique);
  }

  platform::Clock& clock = io.helper.clock != nullptr ? *io.helper.clock : platform::system_clock();
  std::vector<PartLookupRow> rows;
  // Each successful chunk replaces this, so the hints passed on at the end are those of the last
  // reply.
  std::optional<Json> last_body;
  for (const std::vector<std::string>& chunk : chunk_lookup_ids(ids)) {
    const RequestPath path = ZW_TRY(chunk_path(chunk));
    // The attempts are counted anew for each chunk. A chunk can be paused for three times, at most
    // 180 seconds in all; a fourth 429 falls through to the error below.
    for (int attempt = 1;; ++attempt) {
      JsonReply reply = ZW_TRY(send_request(client, path));
      if (is_2xx(reply.status)) {
        if (reply.body.is_object())
          if (auto parts = reply.body.find("parts"); parts != reply.body.end() && parts->is_array())
            for (Json& part : *parts) rows.push_back(std::move(part));
        // The reply is kept only for its hints, which the rows did not take.
        last_body = std::move(reply.body);
        break;
      }
      if (reply.status == 429 && attempt < kMaxAttempts) {
        const std::uint64_t pause = pause_seconds(reply.body);
        // The notice goes to the helper's error stream, apart from the result the printer writes;
        // without that stream the wait is silent.
        if (io.helper.err != nullptr)
          io.helper.err->write(fmt::format("the wiki asked for a pause; going on in {} s\n", pause));
        clock.sleep_for(std::chrono::seconds(pause));
        continue;
      }
      // Tested before the general error, so that a wiki without this endpoint gets advice on
      // another command. front() relies on chunk_lookup_ids never giving an empty chunk.
      if (hints::is_missing_endpoint(reply.status, reply.body)) {
        Json data = Json::object();
        data["http_status"] = reply.status;
        data["response"] = std::move(reply.body);
        io.printer.error(std::move(data), {unavailable_hint(chunk.front())});
        return 1;
      }
      // One failed chunk ends the whole lookup, and rows already received from earlier chunks are
      // not printed.
      io.printer.http_error(reply.status, reply.body);
      return 1;
    }
  }

  // The count, the hints and the lines all read the rows, so they must be made before the loop
  // below moves each row into the JSON data.
  const auto missing = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const PartLookupRow& row) { return has_field(row, "error"); }));
  Hints hints = result_hints(rows, missing, rows_without_id);
  // A single row is shown in detail and any other number as a table, whatever the number of ids
  // typed: one id given twice also leads to the detail.
  std::vector<std::string> lines = rows.size() == 1 ? print_lookup_detail(rows.front()) : print_lookup_table(rows);

  Json data = Json::object();
  data["count"] = rows.size();
  // Merged parts count as found, since their rows carry no `error`.
  data["found"] = rows.size() - missing;
  data["missing"] = missing;
  Json parts = Json::array();
  for (PartLookupRow& row : rows) parts.push_back(std::move(row));
  data["parts"] = std::move(parts);
  if (repeated > 0) data["repeated"] = repeated;
  if (last_body)
    if (const Json* server_hints = json::find(*last_body, "hints")) data["hints"] = *server_hints;
  io.printer.ok_lines(lines, std::move(data), std::move(hints));
  return missing > 0 ? 1 : 0;
}

}  // namespace zw::part
