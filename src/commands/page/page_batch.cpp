/*
 * Turns the page commands' supplier options and batch input into checked data, and sorts out the
 * rows of a batch reply. Supplier options are laid over the links found in a local manifest, and
 * the first bad option ends the parse with an error. References from an argument, standard input
 * or a file become one list without duplicates, which can then be cut into groups. Reply rows not
 * marked as successful can be picked out and worded as one line each. No state is kept between
 * calls.
 */
#include "commands/page/page_batch.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/core.h>

#include "commands/common/input_text.h"
#include "commands/page/comment_lines.h"
#include "core/lint/checks.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

// Order is priority: package.json wins when both files hold usable links.
constexpr std::string_view kManifests[] = {"package.json", "page.json"};

// The first manifest whose component.distributor_links is an object with a key; any problem
// with a file moves on to the next one without a word.
std::optional<std::pair<Json, std::string>> local_links(const std::filesystem::path& folder) {
  for (std::string_view name : kManifests) {
    const std::optional<std::string> text = platform::read_regular_file(folder / name);
    if (!text) continue;
    Result<Json> doc = json::parse(*text);
    if (!doc) continue;
    const Json* component = json::find(*doc, "component");
    const Json* links = component != nullptr ? json::find(*component, "distributor_links") : nullptr;
    // An empty object counts as no links, so the search goes on to the next manifest.
    if (links == nullptr || !links->is_object() || links->empty()) continue;
    return std::make_pair(*links, std::string(name));
  }
  return std::nullopt;
}

// Only the text is lower-cased, so the prefix must be passed in lower case already.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// An absent option leaves the link from the manifest as it was. A given one replaces it, either
// with the trimmed part number or with JSON false, so " FALSE " stores false and not a text.
Result<void> apply_distributor(Json& links, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return {};
  const std::string_view v = utf8::trim(*value);
  if (v.empty())
    return Error(fmt::format("--{} needs a part number, or false when the distributor does not carry the part", key));
  if (ascii_lower(v) == "false") {
    links[std::string(key)] = false;
    return {};
  }
  if (starts_with_ascii_ci(v, "http://") || starts_with_ascii_ci(v, "https://"))
    return Error(fmt::format(
        "--{} takes the part number itself, not a URL (the number is on the product page, e.g. \"Mouser No\")", key));
  links[std::string(key)] = std::string(v);
  return {};
}

Result<void> apply_supplier(Json& links, const std::string& entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string::npos) return Error(fmt::format("--supplier takes <key>=<part>@<https url> (got {})", entry));
  const std::string_view after = std::string_view(entry).substr(eq + 1);
  const std::size_t at = after.find("@https://");
  if (at == std::string_view::npos)
    return Error(fmt::format(
        "--supplier needs the supplier's own https page after @: <key>=<part>@https://... (got {})", entry));
  const std::string key(utf8::trim(std::string_view(entry).substr(0, eq)));
  const std::string part(utf8::trim(after.substr(0, at)));
  const std::string url(utf8::trim(after.substr(at + 1)));
  if (key.empty() || part.empty())
    return Error(fmt::format("--supplier needs a key and an ordering code: <key>=<part>@<https url> (got {})", entry));
  if (key == "mouser" || key == "digikey" || key == "lcsc")
    return Error(fmt::format(
        "--supplier is for suppliers other than DigiKey, Mouser and LCSC; use --{} for {}", key, key));
  if (key == "jlcpcb")
    return Error(std::string(
        "--supplier is for suppliers other than DigiKey, Mouser and LCSC; use --lcsc for jlcpcb"));
  // The link is built and checked as a whole before it is stored. A later entry with the same key
  // replaces an earlier one, or the manifest's link.
  Json link = {{"part", part}, {"url", url}};
  if (!is_usable_distributor_link(link))
    return Error(fmt::format(
        "--supplier {} does not meet the wiki's rule: an ordering code of at most 120 characters that is not a URL, "
        "and an https URL of at most 500 characters with no spaces, quotes or angle brackets",
        entry));
  links[key] = std::move(link);
  return {};
}

// Commas and Unicode white space separate references on a line.
void split_tokens(std::string_view line, std::vector<std::string_view>& out) {
  // start marks the beginning of the current token and here the beginning of the character being
  // read, which may be several bytes long. For "a, b" the comma closes "a"; the space then finds
  // here equal to start, so no empty token is added.
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t here = pos;
    const unsigned char b = static_cast<unsigned char>(line[pos]);
    bool separator = false;
    if (b < 0x80) {
      ++pos;
      separator = b == ',' || b == ' ' || (b >= 9 && b <= 13);
    } else {
      // next_scalar has to move pos past the character, since nothing else in this branch does. A
      // result without a value is not a separator, so those bytes stay in the token.
      const std::optional<char32_t> c = utf8::next_scalar(line, pos);
      separator = c && utf8::is_white_space(*c);
    }
    if (separator) {
      if (here > start) out.push_back(line.substr(start, here - start));
      start = pos;
    }
  }
  if (pos > start) out.push_back(line.substr(start, pos - start));
}

}  // namespace

Result<SupplierLinks> parse_supplier_args(const std::optional<std::string>& mouser,
                                          const std::optional<std::string>& digikey,
                                          const std::optional<std::string>& lcsc,
                                          const std::vector<std::string>& suppliers,
                                          const std::filesystem::path& folder) {
  std::optional<std::pair<Json, std::string>> local = local_links(folder);
  // Without options the manifest's links are returned unchanged together with the manifest's name.
  // Once any option is given, the links are a mix and the name is left empty.
  if (!mouser && !digikey && !lcsc && suppliers.empty()) {
    if (!local) return SupplierLinks{};
    return SupplierLinks{std::move(local->first), std::move(local->second)};
  }
  Json links = local ? std::move(local->first) : Json::object();
  ZW_TRY_VOID(apply_distributor(links, "mouser", mouser));
  ZW_TRY_VOID(apply_distributor(links, "digikey", digikey));
  ZW_TRY_VOID(apply_distributor(links, "lcsc", lcsc));
  for (const std::string& entry : suppliers) ZW_TRY_VOID(apply_supplier(links, entry));
  return SupplierLinks{std::move(links), std::nullopt};
}

// Both sources may be given; the argument's references come first. Duplicates are found by
// lower-cased text, but the first spelling is kept: "Foo, foo bar" gives "Foo" and "bar".
Result<std::vector<std::string>> collect_page_refs(const std::optional<std::string>& batch,
                                                   const std::optional<std::string>& batch_file,
                                                   const std::function<Result<std::string>()>& read_stdin) {
  std::string text;
  if (batch) {
    if (*batch == "-") {
      InputTextOptions options;
      options.read_stdin = read_stdin;
      const std::string read = ZW_TRY(read_input_text("-", kListCap, options).context("reading refs from stdin"));
      text = skip_byte_order_mark(read);
    } else {
      text = *batch;
    }
    // Without this line break the last reference of the argument and the first one of the file
    // would run together into one.
    text += '\n';
  }
  if (batch_file) {
    InputTextOptions options;
    options.dash_reads_stdin = false;
    // Spreadsheets begin their text exports with a byte-order mark; it is no part of a reference.
    const std::string read = ZW_TRY(wrap_reading_input_file(read_input_text(*batch_file, kListCap, options), *batch_file));
    text += skip_byte_order_mark(read);
  }

  // The lower-cased keys live in blocks that never move, so the set can hold views of them.
  std::vector<std::string> refs;
  std::unordered_set<std::string_view> seen;
  seen.reserve(text.size() / 16 + 16);
  std::vector<std::string> blocks;
  // Copies a key into a block and returns a view of the copy. A new block is begun when the key
  // does not fit, so append never reallocates under earlier views. With at least 65536 bytes
  // reserved, the characters are on the heap and stay put even when the vector of blocks grows.
  const auto keep = [&blocks](std::string_view key) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < key.size()) {
      blocks.emplace_back();
      blocks.back().reserve(std::max<std::size_t>(key.size(), std::size_t{1} << 16));
    }
    std::string& block = blocks.back();
    const std::size_t at = block.size();
    block.append(key);
    return std::string_view(block.data() + at, key.size());
  };
  std::string lowered;
  std::vector<std::string_view> tokens;
  for (const std::string& line : non_comment_lines(text)) {
    tokens.clear();
    split_tokens(line, tokens);
    for (std::string_view token : tokens) {
      const std::string_view t = utf8::trim(token);
      if (t.empty()) continue;
      lowered = utf8::to_lower(t);
      if (seen.contains(lowered)) continue;
      // lowered is overwritten for the next token, so the set must hold a view of the kept copy
      // and not of lowered itself.
      seen.insert(keep(lowered));
      refs.emplace_back(t);
    }
  }
  return refs;
}

// Gives at most limit lines, in row order. An APPROVAL_REQUIRED code takes precedence over the
// row's own error text; a row with neither reads "failed", and a missing ref shows as "?".
std::vector<std::string> batch_failure_lines(std::span<const Json> rows, std::size_t limit) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
    const Json& row = rows[i];
    const std::string ref = json::string_field(row, "ref").value_or("?");
    std::string reason;
    if (json::string_field(row, "code") == std::optional<std::string>("APPROVAL_REQUIRED"))
      reason =
          "sensitive page; a pending approval request was filed, a manager approves from the page's Visibility panel "
          "in a browser";
    else
      reason = json::string_field(row, "error").value_or("failed");
    lines.push_back(fmt::format("{}: {}", ref, reason));
  }
  return lines;
}

std::vector<std::vector<std::string>> chunk_page_refs(std::span<const std::string> refs, std::size_t size) {
  std::vector<std::vector<std::string>> groups;
  // Size 0 means one group with everything. If refs is empty too, size stays 0, but the loop does
  // not run and the result has no groups. Five references with size 2 give groups of 2, 2 and 1.
  if (size == 0) size = refs.size();
  for (std::size_t i = 0; i < refs.size(); i += size) {
    const std::size_t end = std::min(refs.size(), i + size);
    groups.emplace_back(refs.begin() + static_cast<std::ptrdiff_t>(i), refs.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return groups;
}

// A row counts as successful only when ok is the boolean true; a missing ok or one of another type
// counts as failed. Rows that are not an array give an empty result.
std::vector<Json> failed_batch_rows(const Json& rows) {
  std::vector<Json> out;
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    const Json* ok = json::find(row, "ok");
    if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) out.push_back(row);
  }
  return out;
}

}  // namespace zw::page
