/*
 * Turns the JSON of a search reply into text lines and returns them without printing. Small
 * accessors read each field and give an empty text, list or object, or a fallback number, when it
 * is absent or of the wrong type, so the code that builds rows can read nested fields without
 * checking each level. Texts are mostly passed as views into the reply, which has to stay alive
 * and unchanged until the lines are built.
 */
#include "commands/search/search_output.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/core.h>

#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::search {

namespace {

constexpr std::size_t kNameWidth = 34;
constexpr std::size_t kTitleWidth = 40;

// Built once and shared; it stands in for the name column on the further lines of a result.
const std::string& empty_column() {
  static const std::string column(kNameWidth, ' ');
  return column;
}

// A text field, "" when absent or not a string.
std::string_view text_of(const Json& object, std::string_view key) {
  // The view points into the string held by `object`, so it must not be used after that object
  // changes or goes away.
  if (!object.is_object()) return {};
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view{};
}

// A field that yields no non-negative integer gives `fallback`, so a bad count reads as 0 unless
// the caller chose otherwise.
std::uint64_t count_of(const Json& object, std::string_view key, std::uint64_t fallback = 0) {
  if (!object.is_object()) return fallback;
  return json::non_negative_integer(json::find(object, key)).value_or(fallback);
}

const Json& array_of(const Json& object, std::string_view key) {
  // Static because the function returns a reference, which must stay valid when there is no such
  // list.
  static const Json empty = Json::array();
  if (!object.is_object()) return empty;
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

const Json& object_of(const Json& object, std::string_view key) {
  // A null value, not an empty object: callers can tell with is_object() that the field was
  // missing, and the other accessors turn it into their defaults.
  static const Json none;
  if (!object.is_object()) return none;
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_object() ? *v : none;
}

// Entries that are not strings are skipped, so the result can be shorter than the list.
std::vector<std::string_view> texts_in(const Json& list) {
  std::vector<std::string_view> out;
  for (const Json& e : list)
    if (e.is_string()) out.emplace_back(e.get_ref<const std::string&>());
  return out;
}

std::string name_column(std::string_view name) { return utf8::pad_right(name, kNameWidth); }

// Joins the fields present with two spaces, in the order of the keys. The "ZPN " prefix appears
// only when `zorv_number` is non-empty, which then comes first: `zorv_number` "A1" and `package`
// "B2" alone give "ZPN A1  B2".
std::optional<std::string> component_line(const Json& result) {
  const Json& component = object_of(result, "component");
  if (!component.is_object()) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kKeys = {"zorv_number", "mpn", "manufacturer", "package"};
  const auto found = collect_string_fields(kKeys, component);
  if (found.empty()) return std::nullopt;
  const std::string_view prefix = text_of(component, "zorv_number").empty() ? "" : "ZPN ";
  return fmt::format("      {}{}", prefix, join(found, "  "));
}

// The match's `tier` selects the layout. "file" and "document" return early with rows of their
// own; every other tier gets a title row and then, if there is one, the component line. An unknown
// tier is printed as it stands.
void result_rows(const Json& result, std::vector<std::string>& lines) {
  const std::string name = fmt::format("{}/{}", text_of(result, "owner"), text_of(result, "slug"));
  const std::string title = utf8::pad_right(first_line_cell(text_of(result, "title"), kTitleWidth), kTitleWidth);
  const std::string_view type = text_of(result, "type");
  const Json& match = object_of(result, "match");
  const std::string_view tier = text_of(match, "tier");

  if (tier == "file") {
    const Json& files = array_of(match, "files");
    bool first = true;
    for (const Json& file : files) {
      lines.push_back(fmt::format("  {} {}", first ? name_column(name) : empty_column(), text_of(file, "path")));
      lines.push_back(fmt::format("  {}   {}", empty_column(), text_of(file, "url")));
      first = false;
    }
    // Keeps the page visible when the reply names no files for it.
    if (files.empty()) lines.push_back(fmt::format("  {} {} [{}]  file", name_column(name), title, type));
    if (const std::uint64_t more = count_of(match, "more_files"); more > 0)
      lines.push_back(fmt::format("  {} (+{} more file{})", empty_column(), more, plural(more)));
    return;
  }
  if (tier == "document") {
    std::string line = fmt::format("  {} {} > {}", name_column(name), text_of(match, "file"), text_of(match, "heading"));
    if (const std::uint64_t more = count_of(match, "more_sections"); more > 0)
      line += fmt::format("  (+{} more section{})", more, plural(more));
    lines.push_back(std::move(line));
    // A blank or missing snippet adds no line.
    if (std::string snippet = first_line_cell(text_of(match, "snippet"), 110); !snippet.empty())
      lines.push_back("      " + snippet);
    lines.push_back(fmt::format("      {}", text_of(match, "url")));
    return;
  }
  if (tier == "listing") {
    lines.push_back(fmt::format("  {} {} [{}]  {} installs+downloads/30d", name_column(name), title, type,
                                count_of(match, "installs_and_downloads_30d")));
  } else if (tier == "merged_alias") {
    std::string line = fmt::format("  {} {} [{}]", name_column(name), title, type);
    // The object test comes first because `match` may be the null value from object_of.
    if (const Json* from = match.is_object() ? json::find(match, "merged_from") : nullptr;
        from != nullptr && from->is_string()) {
      const std::string_view mpn = text_of(match, "mpn");
      line += fmt::format("  (was {}{})", from->get_ref<const std::string&>(),
                          mpn.empty() ? std::string() : fmt::format(", {}", mpn));
    }
    lines.push_back(std::move(line));
  } else {
    std::string line = fmt::format("  {} {} [{}]", name_column(name), title, type);
    if (!tier.empty()) line += fmt::format("  {}", tier);
    lines.push_back(std::move(line));
  }
  if (auto part = component_line(result)) lines.push_back(std::move(*part));
}

}  // namespace

// Goes through the text line by line until one is non-blank after trimming, and gives "" when none
// is. The dots come on top of `width`: "abcdefgh" cut to 5 becomes "abcde...", 8 characters long.
std::string first_line_cell(std::string_view text, std::size_t width) {
  while (true) {
    const std::size_t end = text.find('\n');
    // On the last line `end` is npos, and substr then takes all that is left.
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim(line);
    if (!line.empty()) {
      if (utf8::char_count(line) <= width) return std::string(line);
      return std::string(utf8::take_chars(line, width)) + "...";
    }
    // Must come before the remove_prefix below, where npos + 1 would wrap to 0 and the loop would
    // never end.
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
}

// The views point into `object`, so it must outlive the result. Missing, mistyped and empty values
// are left out without a gap, so positions do not tell which key a value came from.
std::vector<std::string_view> collect_string_fields(std::span<const std::string_view> keys, const Json& object) {
  std::vector<std::string_view> out;
  if (!object.is_object()) return out;
  for (std::string_view key : keys)
    if (const std::string_view v = text_of(object, key); !v.empty()) out.push_back(v);
  return out;
}

// Builds the header piece by piece, leaving out what the reply lacks. A full one reads "search:
// lamp  filters: [x, y]  (20 of 57, more; ranked by a > b)".
std::vector<std::string> print_search_results(const Json& reply) {
  const Json& query = object_of(reply, "query");
  const std::string_view text = text_of(query, "text");
  const auto filters = texts_in(array_of(query, "filters"));
  const std::uint64_t count = count_of(reply, "count");
  // Without a total the count stands in for it, giving "5 of 5" instead of "5 of 0".
  const std::uint64_t total = count_of(reply, "total", count);
  const Json* has_more = reply.is_object() ? json::find(reply, "has_more") : nullptr;
  const auto ranked_by = texts_in(array_of(reply, "ranked_by"));

  std::string header = text.empty() ? std::string("search:") : fmt::format("search: {}", text);
  if (!filters.empty()) header += fmt::format("  filters: [{}]", join(filters, ", "));
  header += fmt::format("  ({} of {}", count, total);
  // Only a boolean true adds "more"; a number or a string does not.
  if (has_more != nullptr && has_more->is_boolean() && has_more->get<bool>()) header += ", more";
  if (!ranked_by.empty()) header += fmt::format("; ranked by {}", join(ranked_by, " > "));
  header += ")";

  std::vector<std::string> lines{std::move(header)};
  const Json& results = array_of(reply, "results");
  for (const Json& result : results) result_rows(result, lines);
  if (results.empty()) lines.emplace_back("  no matches");
  return lines;
}

// Gives each section a row with its place and heading, followed by a row with its address. With
// more than one page in `scope`, rows from a page other than the one asked for are tagged with
// their page.
std::vector<std::string> print_in_page_search(const Json& reply) {
  const std::string_view page = text_of(reply, "page");
  const std::uint64_t count = count_of(reply, "count");
  const auto scope = texts_in(array_of(reply, "scope"));
  const bool scoped = scope.size() > 1;

  std::string header = fmt::format("{}: {} section{}", page, count, plural(count));
  if (scoped) header += fmt::format("  (scope: {})", join(scope, ", "));
  std::vector<std::string> lines{std::move(header)};

  const Json& results = array_of(reply, "results");
  for (const Json& result : results) {
    const std::string_view path = text_of(result, "path");
    const std::string_view anchor = text_of(result, "anchor");
    const std::string location = anchor.empty() ? std::string(path) : fmt::format("{}#{}", path, anchor);
    std::string line = fmt::format("  {}   {}", location, text_of(result, "heading"));
    // trim_start removes the row's own indent so that the tag can take its place: "  a.md#x
    // Setup" becomes "  [ann/lamp] a.md#x   Setup".
    if (const std::string_view from = text_of(result, "page"); scoped && from != page)
      line = fmt::format("  [{}] {}", from, utf8::trim_start(line));
    if (std::string snippet = first_line_cell(text_of(result, "snippet"), 100); !snippet.empty())
      line += "   " + snippet;
    if (const std::uint64_t more = count_of(result, "more_in_file"); more > 0)
      line += fmt::format("  (+{} more in file)", more);
    lines.push_back(std::move(line));
    lines.push_back(fmt::format("      {}", text_of(result, "url")));
  }
  if (results.empty()) lines.emplace_back("  no matching section");
  return lines;
}

}  // namespace zw::search
