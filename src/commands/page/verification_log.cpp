/*
 * Turns the JSON of a page's verification log into lines of text and picks a few values out of
 * related JSON. The small helpers read a field and fall back to zero, nullptr or a default text
 * when it is missing or has another type, so an incomplete record still gets its line.
 * print_verification_log puts one header line first and then lets append_record add each entry's
 * lines to the same vector, in the order of the array.
 */
#include "commands/page/verification_log.h"

#include <cstdint>

#include <fmt/core.h>

#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

constexpr std::size_t kShownChecks = 8;

// A missing, negative or non-integer field reads as 0, so the output can't tell "none" from "not
// sent".
std::uint64_t count_of(const Json& object, std::string_view key) {
  return json::non_negative_integer(json::find(object, key)).value_or(0);
}

// The pointer leads into `object` and is valid only as long as that lives. A field of another type
// counts as missing, which leaves callers a single null check before they loop.
const Json* array_of(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Every tone other than "ok" and "stale", a missing one included, reads as nothing verified, so a
// new tone needs its own branch here.
std::string tone_text(const Json& verification) {
  const std::string tone = json::string_or(&verification, "tone");
  if (tone == "ok") return "verified, the pinned files still match";
  if (tone == "stale") return "STALE: a pinned file changed or is gone since it was verified";
  return "nothing verified yet";
}

void append_record(const Json& entry, std::vector<std::string>& lines) {
  const Json* by = json::find(entry, "by");
  std::string signer = json::string_or(by, "name");
  if (const std::string handle = json::string_or(by, "handle"); !handle.empty()) signer = fmt::format("{} ({})", signer, handle);
  const std::string state = json::string_or(&entry, "state");
  lines.push_back(fmt::format("#{} {} {} {}  by {}{}", count_of(entry, "index"), json::string_or(&entry, "date"),
                              utf8::pad_right(json::string_or(&entry, "status"), 10), json::string_or(&entry, "title"), signer,
                              state.empty() ? std::string() : fmt::format("  [{}]", state)));

  // A `retired` that is null or not an object marks a record still in force and adds no line.
  if (const Json* retired = json::find(entry, "retired"); retired != nullptr && retired->is_object()) {
    const std::string note = json::string_or(retired, "note");
    lines.push_back(fmt::format("   retired {} by {}{}", json::string_or(retired, "date"), json::string_or(retired, "name"),
                                note.empty() ? std::string() : fmt::format(": {}", note)));
  }
  if (const Json* checks = array_of(entry, "checks")) {
    std::size_t shown = 0;
    for (const Json& check : *checks) {
      if (shown == kShownChecks) break;
      lines.push_back(fmt::format("   {} {}", utf8::pad_right(json::string_or(&check, "result"), 4), json::string_or(&check, "text")));
      ++shown;
    }
    // With 11 checks, eight are listed and this line says 3 more; with exactly eight it is left
    // out.
    if (checks->size() > kShownChecks)
      lines.push_back(fmt::format("   ({} more checks; --json for all)", checks->size() - kShownChecks));
  }
  if (const Json* files = array_of(entry, "files"); files != nullptr && !files->empty())
    lines.push_back(fmt::format("   files: {}", joined(entry_file_texts(files))));
}

}  // namespace

std::vector<std::string> print_verification_log(const Json* verification, std::string_view reference) {
  if (verification == nullptr || !verification->is_object())
    return {fmt::format("{}: no verification records yet", reference)};
  const Json& v = *verification;
  std::string header = fmt::format("{}: {}; {} verification(s), {} open", reference, tone_text(v),
                                   count_of(v, "verified_count"), count_of(v, "open"));
  std::vector<std::string> scopes;
  // Scopes that are not strings are skipped, and when none remain the header drops the whole
  // clause.
  if (const Json* list = array_of(v, "scopes"))
    for (const Json& s : *list)
      if (s.is_string()) scopes.push_back(s.get<std::string>());
  if (!scopes.empty()) header += fmt::format("; scopes {}", joined(scopes));
  if (std::optional<std::string> latest = json::string_field(v, "latest_date")) header += fmt::format("; latest {}", *latest);

  std::vector<std::string> lines{std::move(header)};
  if (const Json* entries = array_of(v, "entries"))
    for (const Json& entry : *entries) append_record(entry, lines);
  return lines;
}

// Gives one text per array element, even where a field is missing, so the count matches the input.
std::vector<std::string> entry_file_texts(const Json* files) {
  std::vector<std::string> out;
  if (files == nullptr || !files->is_array()) return out;
  for (const Json& f : *files) out.push_back(fmt::format("{} {}", json::string_or(&f, "path"), json::string_or(&f, "state")));
  return out;
}

std::vector<std::string> default_pin_paths(const Json* files) {
  std::vector<std::string> out;
  if (files == nullptr || !files->is_array()) return out;
  for (const Json& f : *files) {
    const Json* pin = json::find(f, "pin");
    const Json* path = json::find(f, "path");
    // Only a real JSON true pins a file: 1 or "true" does not, and a file without a text path is
    // passed over.
    if (pin != nullptr && pin->is_boolean() && pin->get<bool>() && path != nullptr && path->is_string())
      out.push_back(path->get<std::string>());
  }
  return out;
}

std::string commit_text(const Json& reply) {
  const Json* commit = json::find(reply, "commit");
  if (commit == nullptr || !commit->is_string()) return "?";
  // The copy lets the result outlive `reply`, which the view points into.
  return std::string(utf8::take_chars(commit->get_ref<const std::string&>(), 7));
}

}  // namespace zw::page
