#pragma once
// Small pure functions over repository files and the wiki's listings: sizes, `repo ls` rows,
// listing paths and the path clean-up the file commands share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw::repo {

// "{n} B" below 1 KiB, "{x.y} KB" below 1 MiB, else "{x.y} MB" (one decimal, half to even).
std::string format_file_size(std::uint64_t bytes);

struct RepoLsRow {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const RepoLsRow&) const = default;
};

// `path` when present (it must be text), else `name`; `size` when a non-negative integer, else 0.
std::optional<RepoLsRow> repo_ls_row(const Json& entry);
// Every entry but those of type "dir" or "tree", in order.
std::vector<RepoLsRow> repo_ls_rows(const Json& entries);
// "{path}  {size}" per row.
std::vector<std::string> repo_ls_lines(const std::vector<RepoLsRow>& rows);
// "{n} file{s}, {total size}".
std::string repo_ls_total_line(const std::vector<RepoLsRow>& rows);

// The entries' text `path` values, in order.
std::vector<std::string_view> entry_paths(const Json& entries);
// The entries whose `status` is "pending" (or, without a `status`, whose `state` is).
std::vector<const Json*> pending_entries(const Json& entries);

// A repository path as typed, cleaned: surrounding white space trimmed, then every leading
// "./", then every leading "/". May come out empty.
std::string normalize_repo_path(std::string_view path);

// A repository path from a listing that may be written locally: relative, no drive, and every
// component (split at "/" and "\") non-empty, not "." or "..", free of NUL and control bytes.
bool is_safe_listed_path(std::string_view path);

}  // namespace zw::repo
