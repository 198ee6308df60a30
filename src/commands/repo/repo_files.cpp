/*
 * Wiki listings arrive as loose JSON, and these functions reduce them to rows, paths or pending
 * entries, passing over malformed entries instead of failing. The rows feed both the text lines
 * and the total, which share one size format. Of the two path functions, one strips what a user
 * typed and the other only judges a path, so neither replaces the other. The views and pointers
 * taken from a listing point into the JSON passed in, which must outlive them unchanged.
 */
#include "commands/repo/repo_files.h"

#include <fmt/format.h>

#include "support/json_util.h"
#include "support/numbers.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::repo {

std::string format_file_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // The unit is chosen before rounding, so 1048575 bytes prints as "1024.0 KB", not "1.0 MB".
  if (bytes < 1048576) return numbers::fixed(static_cast<double>(bytes) / 1024.0, 1) + " KB";
  return numbers::fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
}

std::optional<RepoLsRow> repo_ls_row(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Json* chosen = nullptr;
  if (auto it = entry.find("path"); it != entry.end()) chosen = &*it;
  else if (auto n = entry.find("name"); n != entry.end()) chosen = &*n;
  if (!chosen || !chosen->is_string()) return std::nullopt;
  const Json* size = entry.contains("size") ? &entry["size"] : nullptr;
  return RepoLsRow{chosen->get<std::string>(), json::non_negative_integer(size).value_or(0)};
}

std::vector<RepoLsRow> repo_ls_rows(const Json& entries) {
  std::vector<RepoLsRow> rows;
  if (!entries.is_array()) return rows;
  for (const Json& e : entries) {
    if (e.is_object()) {
      auto t = e.find("type");
      // Only a text type can exclude an entry; one with a missing or non-text type still counts as
      // a file.
      if (t != e.end() && t->is_string() && (*t == "dir" || *t == "tree")) continue;
    }
    if (auto row = repo_ls_row(e)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::vector<std::string> repo_ls_lines(const std::vector<RepoLsRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& r : rows) lines.push_back(fmt::format("{}  {}", r.path, format_file_size(r.size)));
  return lines;
}

std::string repo_ls_total_line(const std::vector<RepoLsRow>& rows) {
  std::uint64_t total = 0;
  // Tested before adding, since an unsigned sum would wrap to a small number; a total too large
  // stays at UINT64_MAX.
  for (const auto& r : rows) total = (total > UINT64_MAX - r.size) ? UINT64_MAX : total + r.size;
  return fmt::format("{} file{}, {}", rows.size(), rows.size() == 1 ? "" : "s", format_file_size(total));
}

std::vector<std::string_view> entry_paths(const Json& entries) {
  std::vector<std::string_view> out;
  if (!entries.is_array()) return out;
  for (const Json& e : entries) {
    if (!e.is_object()) continue;
    auto p = e.find("path");
    if (p != e.end() && p->is_string()) out.push_back(p->get_ref<const std::string&>());
  }
  return out;
}

std::vector<const Json*> pending_entries(const Json& entries) {
  std::vector<const Json*> out;
  if (!entries.is_array()) return out;
  for (const Json& e : entries) {
    if (!e.is_object()) continue;
    // A `status` that is present decides alone, whatever its type: {"status": null, "state":
    // "pending"} is not pending.
    const Json* decider = nullptr;
    if (auto s = e.find("status"); s != e.end()) decider = &*s;
    else if (auto st = e.find("state"); st != e.end()) decider = &*st;
    if (decider && decider->is_string() && *decider == "pending") out.push_back(&e);
  }
  return out;
}

std::string normalize_repo_path(std::string_view path) {
  // The two loops run once each, in this order: ".//a" becomes "/a" and then "a", but "/./a" stops
  // at "./a".
  std::string_view p = utf8::trim(path);
  while (p.starts_with("./")) p.remove_prefix(2);
  while (p.starts_with("/")) p.remove_prefix(1);
  return std::string(p);
}

bool is_safe_listed_path(std::string_view path) {
  // A drive ("C:") would name a place outside the checkout on some systems.
  if (path.size() >= 2 && path[1] == ':') return false;
  return is_safe_relative_path(path) && is_round_trip_name(path);
}

}  // namespace zw::repo
