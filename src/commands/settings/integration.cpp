/*
 * Handles the JSON documents kept on an owner's shared settings page: it maps integration names to
 * file names and back, builds a starting document, and checks documents for secrets before they
 * are written. The secret check walks the whole document and looks at both keys and string values.
 * It gathers its findings first, so one refusal can list them all. The remaining helpers build the
 * hint for an unreadable page and pick JSON paths out of a listing.
 */
#include "commands/settings/integration.h"

#include <chrono>

#include <fmt/core.h>
#include <re2/re2.h>

#include "core/lint/checks.h"
#include "core/package/time_stamp.h"
#include "hints/hints.h"
#include "platform/unicode.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::settings_cmd {
namespace {

// ASCII only. Leaving out "." and "/" keeps an accepted name to one file directly under
// integrations/.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Matches a whole key or its last part after an underscore, with case and hyphens levelled first.
// If the table holds `token`, then `Api-Token` matches, while `tokens` and `mytoken` do not.
bool names_credential(const std::string& key) {
  std::string normal = utf8::to_lower(key);
  for (char& c : normal)
    if (c == '-') c = '_';
  for (std::string_view name : CREDENTIAL_KEYS) {
    if (normal == name) return true;
    if (normal.size() > name.size() && normal.ends_with(name) && normal[normal.size() - name.size() - 1] == '_')
      return true;
  }
  return false;
}

// The content rows of the secret table, built once per run.
const std::vector<SecretPattern>& content_patterns() {
  static const std::vector<SecretPattern> rows = [] {
    std::vector<SecretPattern> out;
    for (SecretPattern& row : scan_for_secrets())
      if (row.scans_content) out.push_back(std::move(row));
    return out;
  }();
  return rows;
}

}  // namespace

Result<std::string> integration_file_name(std::string_view integration) {
  // Extensions are stripped repeatedly, so "aps.json.json" becomes "aps"; a bare ".json" becomes
  // empty and is refused.
  std::string_view name = utf8::trim(integration);
  while (name.ends_with(".json")) name.remove_suffix(5);
  bool ok = !name.empty();
  for (char c : name) ok = ok && is_name_char(c);
  if (!ok)
    return Error(fmt::format("integration name must be a kebab-case identifier, e.g. autodesk-aps (got {})",
                             debug_quoted(integration)));
  return fmt::format("integrations/{}.json", name);
}

// Undoes integration_file_name. 13 and 5 are the lengths of the prefix and the extension; a part
// that is absent is simply not removed.
std::string integration_name_of(std::string_view file) {
  if (file.starts_with("integrations/")) file.remove_prefix(13);
  if (file.ends_with(".json")) file.remove_suffix(5);
  return std::string(file);
}

Json build_integration_document(std::string_view owner, std::string_view integration) {
  Json doc = Json::object();
  doc["schema"] = std::string(INTEGRATION_SCHEMA);
  doc["integration"] = std::string(integration);
  doc["owner"] = std::string(owner);
  // The one value of `secret` that refuse_secret_setting accepts when the member is present.
  doc["secret"] = false;
  return doc;
}

std::string today_utc_date() { return pkg_detail::format_utc_date(std::chrono::system_clock::now()); }

// Depth-first walk that carries the path for the message: in {"apps":[{"id":"x"}]} the string is
// at `apps[0].id`. Findings name the path and the pattern, not the value, so they can be printed.
void find_credential_values(const Json& value, const std::string& path, std::vector<std::string>& findings) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    for (const SecretPattern& row : content_patterns()) {
      if (secret_row_matches(row, text)) {
        findings.push_back(fmt::format("value at `{}` matches the {} pattern", path, row.label));
        // One finding per string is enough, so the first matching row ends the scan of this value.
        return;
      }
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) find_credential_values(value[i], fmt::format("{}[{}]", path, i), findings);
  } else if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      const std::string child_path = path.empty() ? key : path + "." + key;
      // The `secret` key is the document's own flag and is exempt at every depth, though its value
      // is still walked. A credential key does not stop the walk, so one member can yield two
      // findings.
      if (key != "secret" && names_credential(key))
        findings.push_back(fmt::format("key `{}` names a credential", child_path));
      find_credential_values(child, child_path, findings);
    }
  }
}

std::optional<std::string> refuse_secret_setting(const Json& document) {
  if (document.is_object()) {
    auto it = document.find("secret");
    // An absent member is fine, but a present one must be the boolean false: null, 0 and "false"
    // are all refused.
    if (it != document.end() && !(it->is_boolean() && !it->get<bool>()))
      return std::string(
          "`secret` must be false: this page holds shared NON-secret identifiers; a real secret belongs in page "
          "secrets (zorv-wiki secret set), which are write-only");
  }
  std::vector<std::string> findings;
  find_credential_values(document, "", findings);
  if (findings.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < findings.size(); ++i) joined += (i > 0 ? "; " : "") + findings[i];
  return fmt::format(
      "refusing to write a secret to a shared settings page: {}. Real secrets belong in page secrets (write-only); "
      "this page is for public identifiers",
      joined);
}

Hint settings_not_found_hint(std::string_view owner) {
  Hint hint = hints::make_error_hint(
      "SETTINGS_NOT_FOUND",
      fmt::format("{}/{} is not readable: either {} has no shared settings page yet, or you are not a member ({} "
                  "pages are private; members read them, anyone else gets 404)",
                  owner, SETTINGS_PAGE, owner, SETTINGS_PAGE));
  hint = hints::add_hint_action(std::move(hint),
                                "if you are a member and the page does not exist, create it once for the org: it is an "
                                "ordinary private page, typed skill until the registry has a settings type");
  // The owner appears in the command in two ways: as a word of its own, quoted whole, and inside
  // double-quoted text, where it needs escaping instead.
  const std::string o = hints::escape_in_double_quotes(owner);
  hint.cmd = fmt::format(
      "zorv-wiki page create {} --org {} --type skill --private --brief \"Shared, non-secret integration settings for "
      "{}\" --headline \"{} settings\" --subhead \"Shared integration IDs, members only\" --because \"members need "
      "one authenticated home for shared non-secret IDs\"",
      SETTINGS_PAGE, hints::quote_cmd_value(owner), o, o);
  return hint;
}

// Anything but an array gives an empty list. Entries without a text `path` are skipped; order and
// duplicates are kept, and the extension must be lower case.
std::vector<std::string> collect_json_paths(const Json& entries) {
  std::vector<std::string> out;
  if (!entries.is_array()) return out;
  for (const Json& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("path");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>().ends_with(".json"))
      out.push_back(it->get<std::string>());
  }
  return out;
}

}  // namespace zw::settings_cmd
