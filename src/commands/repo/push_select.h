#pragma once
// What `repo push` sends: the files under a named folder (ignore rules and fixed skips), the rules
// above a named path, the page reference that a variadic --files swallowed, the change test
// against the page's listing, the folder listings, and the size and trigger texts.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/uploads/push_upload.h"
#include "core/package_files/ignore.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::repo {

// A file found under a folder, with what stat said of it on the walk (its link followed).
struct FoundFile {
  std::filesystem::path path;
  struct stat st;
};

// Appends the files under `folder` (the folder as given joined with each name) in a depth-first
// walk in byte order of the names, and the display text of every path the ignore rules leave out
// (a folder's ends with "/"). ".git", "node_modules", dot names and "*.tgz" are skipped silently;
// a name in this program's temporary pattern is skipped too, and its display text appended to
// `temporaries` when given, so the push can say what it left out. Links are followed, but a
// folder already on the walk's path is never entered again. A link whose real path lies outside
// `folder` is left out, its display text added to `outside_links` when given. Never fails.
void collect_push_dir(const std::filesystem::path& folder, IgnoreStack& stack, std::vector<FoundFile>& files,
                      std::vector<std::string>& ignored, std::vector<std::string>* temporaries = nullptr,
                      std::vector<std::string>* outside_links = nullptr);

// The ignore files of the current folder and of each folder down to the path's parent, outermost
// first; empty when the path cannot be placed under the current folder.
IgnoreStack ignore_stack_for_path(const std::filesystem::path& path);

// Nothing exists there, exactly one "/", and both sides non-empty without a ".".
bool looks_like_page_ref(std::string_view text);

struct ListedBlob {
  std::string hash;
  std::optional<bool> executable;  // nothing when the listing did not say
};
using PushListing = std::map<std::string, ListedBlob>;

// Whether the file must be sent: not listed, another blob hash, or another executable flag (a
// path with an entry in `modes` counts as executable). Counts the others in `unchanged`.
bool is_changed_file(const PushFile& file, const PushListing& listing, const Json& modes, std::uint64_t& unchanged);

// GET /api/pages/{page}/files with "path=" (a non-empty folder) and "ref=" (a branch).
Result<RequestPath> push_folder_listing_path(const PathSegment& page, std::string_view folder,
                                             const std::optional<std::string>& branch);
struct PushFolderListing {
  std::string folder;
  Result<JsonReply> reply;
};
PushFolderListing list_push_folder_task(std::string folder, const Result<RequestPath>& listing_path,
                                        const ApiClient& client);

// Leading "./" removed as often as it is there.
std::string strip_dot_slash(std::string_view text);

// "{path} ({size})" for each file larger than the cap.
std::vector<std::string> list_oversize_files(std::span<const PushFile> files, std::uint64_t cap);
// The content sizes of every file of every part.
std::uint64_t total_push_bytes(std::span<const std::vector<PushFile>> parts);

// DISCOVERY_TRIGGERS_REDUCED when the pushed page.json declares fewer triggers than the page has.
std::optional<Hint> warn_triggers_reduced(std::string_view reference, std::uint64_t declared, std::uint64_t current);

}  // namespace zw::repo
