/*
 * Parses expiry periods given in days and turns grant and share JSON into text lines and hints,
 * which go back to the caller; nothing is sent or printed here. Both grant tables build their
 * header and data through one row layout, which keeps the columns aligned. The shared-with-me text
 * has up to three sections, for pages, folders and links, and gathers its hints along the way. A
 * list that is missing or is not an array is treated as empty.
 */
#include "commands/page/page_grants.h"

#include <charconv>

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

// Cuts a timestamp to its date part: "2025-03-01T12:00:00Z" becomes "2025-03-01".
std::string date10(std::string_view text) { return std::string(utf8::take_chars(text, 10)); }

// The result refers either into obj or to the static empty array, so obj must outlive it. The
// static is what makes returning a reference possible when the key is missing or holds something
// else.
const Json& array_of(const Json& obj, std::string_view key) {
  static const Json empty = Json::array();
  if (!obj.is_object()) return empty;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? *it : empty;
}

std::string row(std::string_view user, std::string_view second, std::size_t second_width, std::string_view expires,
                std::string_view by, std::string_view since) {
  return fmt::format("{} {} {} {} {}", utf8::pad_right(user, 24), utf8::pad_right(second, second_width),
                     utf8::pad_right(expires, 18), utf8::pad_right(by, 20), since);
}

std::vector<std::string> grant_table(const Json& grants, std::string_view header, std::size_t width,
                                     bool folder) {
  std::vector<std::string> lines;
  lines.push_back(row("USER", header, width, "EXPIRES", "GRANTED BY", "SINCE"));
  // The header line is already in place, so a value that is not an array gives a table without
  // rows.
  if (!grants.is_array()) return lines;
  for (const Json& g : grants) {
    std::string second = json::string_or(g, folder ? "path" : "role");
    // A page grant without a role is shown as "read"; a folder grant without a path keeps a blank
    // cell.
    if (!folder && second.empty()) second = "read";
    lines.push_back(row("@" + json::string_or(g, "user_name"), second, width, grant_expiry_text(g), json::string_or(g, "granted_by"),
                        date10(json::string_or(g, "created_at"))));
  }
  return lines;
}

}  // namespace

// The text is trimmed and lower-cased, then loses at most one trailing "d" and one leading "+". So
// " 30D " becomes "30", while "30dd" keeps a "d" and "++7" keeps a "+", and both are refused by
// the digit check.
Result<std::uint32_t> parse_expiry_days(std::string_view text) {
  const auto refuse = [&] {
    return Error::format("--expires {}: give a number of days from 1 to 365, like 30d. Nothing was sent.", text);
  };
  std::string s = ascii_lower(utf8::trim(text));
  if (!s.empty() && s.back() == 'd') s.pop_back();
  std::string_view digits = s;
  // std::from_chars does not accept a leading plus sign, so it has to go first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  for (char c : digits)
    if (c < '0' || c > '9') return refuse();
  std::uint32_t days = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  // A number too large for 32 bits comes back as an error code instead of wrapping, so
  // "99999999999" is refused just like 0 and 366.
  if (ec != std::errc() || end != digits.data() + digits.size() || days < 1 || days > 365) return refuse();
  return days;
}

// ExpiryKeep matches neither branch and leaves the body untouched. An explicit null and an absent
// key are different requests, so the two must not be merged.
void set_grant_expiry(const GrantExpiry& expiry, Json& body) {
  if (std::holds_alternative<ExpiryClear>(expiry))
    body["expires_in_days"] = nullptr;
  else if (const auto* days = std::get_if<std::uint32_t>(&expiry))
    body["expires_in_days"] = *days;
}

std::string until_suffix(const Json& item) {
  const std::string at = json::string_or(item, "expires_at");
  return at.empty() ? std::string() : ", until " + date10(at);
}

std::string until_clause(const Json* grant) {
  if (grant == nullptr || !grant->is_object()) return {};
  auto it = grant->find("expires_at");
  if (it == grant->end() || !it->is_string()) return {};
  return " until " + date10(it->get<std::string>());
}

// Expiry is taken from the reply's boolean flag, not worked out from the local clock. The flag is
// tested first, so an expired grant is not shown as a plain date.
std::string grant_expiry_text(const Json& grant) {
  const std::string date = date10(json::string_or(grant, "expires_at"));
  if (grant.is_object()) {
    auto it = grant.find("expired");
    if (it != grant.end() && it->is_boolean() && it->get<bool>()) return "expired " + date;
  }
  return date.empty() ? std::string("never") : date;
}

std::vector<std::string> print_page_grants(const Json& grants) {
  if (!grants.is_array() || grants.empty()) return {};
  return grant_table(grants, "ROLE", 6, false);
}

// Unlike the page table, an empty list still gives the header line here.
std::vector<std::string> print_folder_grants(const Json& grants) { return grant_table(grants, "FOLDER", 28, true); }

bool is_write_grant(const Json& page) {
  if (!page.is_object()) return false;
  auto it = page.find("role");
  return it != page.end() && it->is_string() && it->get<std::string>() == "write";
}

// The position moves on before the role is tested, so repeated calls with the same variable make
// progress. For the roles read, write, read, the first call returns the second page with pos at 2,
// and the next returns empty with pos at 3. A found page yields at least "/", so empty can only
// mean the end.
std::string next_write_page(const Json& pages, std::size_t& pos) {
  if (!pages.is_array()) return {};
  while (pos < pages.size()) {
    const Json& p = pages[pos++];
    if (is_write_grant(p)) return fmt::format("{}/{}", json::string_or(p, "owner"), json::string_or(p, "slug"));
  }
  return {};
}

std::pair<std::vector<std::string>, Hints> print_shared_with_me(const Json& reply) {
  const Json& pages = array_of(reply, "pages");
  const Json& folders = array_of(reply, "folders");
  const Json& links = array_of(reply, "links");
  std::vector<std::string> lines;
  Hints hints;
  if (pages.empty() && folders.empty() && links.empty()) {
    lines.emplace_back(
        "Nothing shared with you yet. Pages and folders someone shares with your account, and share links you open "
        "while signed in to the wiki, show up here.");
    return {lines, hints};
  }
  const auto name = [](const Json& item) { return fmt::format("{}/{}", json::string_or(item, "owner"), json::string_or(item, "slug")); };
  if (!pages.empty()) {
    lines.emplace_back("Shared with you");
    for (const Json& p : pages)
      lines.push_back(fmt::format("  {} {} shared by {}{}", utf8::pad_right(name(p), 40),
                                  utf8::pad_right(json::string_or(p, "role"), 6), json::string_or(p, "shared_by"), until_suffix(p)));
    std::vector<std::string> writes;
    std::size_t pos = 0;
    for (std::string w = next_write_page(pages, pos); !w.empty(); w = next_write_page(pages, pos))
      writes.push_back(std::move(w));
    if (!writes.empty()) {
      std::string joined;
      for (const std::string& w : writes) joined += (joined.empty() ? "" : ", ") + w;
      // The command suggests one owner, that of the first writable page: "ann/robot" gives "ann".
      // The joined list in the hint text still names every writable page.
      const std::string owner = writes.front().substr(0, writes.front().find('/'));
      hints.push_back(hints::add_hint_cmd_owned(
          hints::make_hint_owned(HintLevel::info, "SHARED_WRITE",
                                 fmt::format("you can push files to and publish new versions of: {}", joined)),
          fmt::format("zorv-wiki pkg publish --owner {}   # from the package directory", hints::quote_cmd_value(owner))));
    }
    for (const Json& p : pages) {
      // Any role other than exactly "write" counts as read access. The loop stops after the first
      // such page, so this hint appears at most once.
      if (is_write_grant(p)) continue;
      hints.push_back(hints::add_hint_cmd_owned(
          hints::make_hint(HintLevel::info, "SHARED_READ",
                           "read access: browse and clone the files, and install the package when the page has "
                           "releases"),
          fmt::format("zorv-wiki pkg install {}/{}", hints::quote_cmd_value(json::string_or(p, "owner")),
                      hints::quote_cmd_value(json::string_or(p, "slug")))));
      break;
    }
  }
  if (!folders.empty()) {
    // The blank separator is added only when another section comes before this one.
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("Folders");
    for (const Json& f : folders)
      lines.push_back(fmt::format("  {} shared by {}{}",
                                  utf8::pad_right(fmt::format("{}  {}", name(f), json::string_or(f, "path")), 40),
                                  json::string_or(f, "shared_by"), until_suffix(f)));
  }
  if (!links.empty()) {
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("Opened through a link");
    for (const Json& l : links) {
      const std::string scope = json::string_or(l, "scope");
      // A scope that is neither "overview" nor "folder", including a missing one, reads as the
      // whole page.
      const std::string scope_text = scope == "overview" ? std::string("overview only")
                                     : scope == "folder" ? "folder " + json::string_or(l, "path")
                                                         : std::string("whole page");
      lines.push_back(fmt::format("  {} {}, link by {}{}", utf8::pad_right(name(l), 40), scope_text,
                                  json::string_or(l, "shared_by"), until_suffix(l)));
      lines.push_back("    " + json::string_or(l, "url"));
    }
    hints.push_back(hints::make_hint(HintLevel::info, "SHARE_LINK_BROWSER_ONLY",
                                     "a share link opens the page in a browser signed in to the wiki; it gives the "
                                     "CLI and the API no access. Open the URL"));
  }
  return {lines, hints};
}

}  // namespace zw::page
