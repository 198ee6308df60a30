#pragma once
// `repo purge`: files taken out of every commit of a page's history, after a preview of what
// each path touches and a typed confirmation.
#include <cstdint>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "commands/repo/repo_args.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::repo {

inline constexpr std::uint64_t kPurgeLogLimit = 200;
inline constexpr std::size_t kPurgeReasonChars = 500;

struct PurgePreviewEntry {
  std::string path;
  std::vector<std::string> branches;  // other branches whose tip holds it; only for paths without commits
  std::uint64_t commits = 0;          // entries of the default branch's log, asked with a limit of 200
  bool at_head = false;
};

// The preview line of one path.
std::string describe_purge_path(const PurgePreviewEntry& entry);

// PURGE_REPUSH (when paths were at HEAD), PURGE_STALE_CLONES and PURGE_CDN_CACHE.
Hints purge_stale_clones_notice(std::string_view canonical, const std::vector<std::string>& at_head, bool is_public);

// The paths as typed, cleaned, later repeats dropped.
std::vector<std::string> prepare_purge_paths(const std::vector<std::string>& given);
// Empty, holding ".." anywhere, or the manifest.
bool is_bad_purge_path(std::string_view path);

Result<int> purge_repo_paths(const ApiClient& client, const Purge& purge, const HelperIo& io = process_helper_io());

}  // namespace zw::repo
