#pragma once
// Writes under a folder by relative paths that come from outside (a wiki's listing or archive):
// every folder on the way is opened relative to the one before with O_NOFOLLOW, and the file is
// renamed into its folder by descriptor, so no write ever follows a symbolic link out of the
// folder, whoever made the link. A link (or a file where a folder should be) on the way is
// refused, as is a link standing at the file's own name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fd.h"
#include "support/error.h"

namespace zw::platform {

// Whether a failure of the writes below was a refusal (a link or a non-folder on the way, or a
// link at the file's name) rather than a failing disk.
bool is_refused_path(const Error& e);

// A file being written at its place under a tree: a temporary file in the destination's own
// folder, renamed over the destination by commit, removed when dropped uncommitted.
class TreeFile {
 public:
  TreeFile() = default;
  TreeFile(TreeFile&&) noexcept = default;
  TreeFile& operator=(TreeFile&& o) noexcept;
  TreeFile(const TreeFile&) = delete;
  TreeFile& operator=(const TreeFile&) = delete;
  ~TreeFile();

  // Writes all of `bytes` at the current position.
  Result<void> write(std::string_view bytes);
  // Sets the mode, flushes when `sync`, closes and renames over the destination (a link that
  // appeared there meanwhile is replaced, never followed). On failure the temporary goes.
  Result<void> commit(bool sync);

  const std::string& temp_name() const { return temp_; }

 private:
  friend class Tree;
  void discard();
  UniqueFd folder_;  // the destination's folder
  UniqueFd fd_;
  std::string temp_;  // names inside `folder_`
  std::string name_;
  std::filesystem::path shown_;  // the destination, for messages
  unsigned mode_ = 0600;
  bool replaces_ = false;      // a regular file stood at the destination when the write began
  bool remove_first_ = false;  // see Tree::remove_replaced_first
};

class Tree {
 public:
  Tree() = default;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;

  // The folder itself is opened as named (the caller chose it); it must exist.
  static Result<Tree> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }

  // The temporaries of these suffixes that a killed run left (older than this run) are removed
  // from each folder the first time a file is written or moved there: for the command that owns
  // the tree.
  void sweep_orphans(std::vector<std::string> suffixes) { sweep_ = std::move(suffixes); }
  // Paths ("/"-joined, from the root) that a listing names: such a file is the repository's,
  // whatever its name, and no sweep removes it.
  void keep_listed(std::function<bool(std::string_view rel)> listed) { listed_ = std::move(listed); }
  // A file a commit replaces is removed just before the new one is renamed in, rather than by
  // the rename: for a tree whose every file can be fetched again, as a stop in between loses the
  // old bytes (never leaving a half-written file).
  void remove_replaced_first() { remove_replaced_first_ = true; }

  // The folder at `rel` ("/"-joined plain names; "" is the root), made with its missing parents
  // (0777 & ~umask) when `create`. The descriptor stays owned by the tree.
  Result<int> folder(std::string_view rel, bool create);

  // Starts writing the file at `rel` (its folders made). The temporary file beside it has the
  // one temporary name pattern (temp.h); a new file gets 0666 & ~umask, an existing one keeps
  // its permission bits.
  Result<TreeFile> begin_file(std::string_view rel, std::string_view suffix);
  // The whole file at once, renamed into place without a flush: a working-copy file, which a
  // crash may lose but never leaves half-written under its name.
  Result<void> write_file(std::string_view rel, std::string_view bytes, std::string_view suffix = "tmp");

  // Moves the entry `from` (a file or a whole folder, on the tree's file system) to `rel` in one
  // rename; the folders on the way are made. A link (or anything but a file) standing at `rel`
  // is refused when `from` is a file; a folder there must be empty for a folder to replace it.
  Result<void> move_in(std::string_view rel, const std::filesystem::path& from);

  // The descriptor of the file at `rel` for reading, when it is a regular file reached through
  // plain folders only; an error otherwise.
  Result<UniqueFd> open_file(std::string_view rel);

 private:
  Result<int> open_parent(std::string_view rel, bool create, std::string& name);
  void sweep_parent_of(std::string_view rel);
  std::filesystem::path root_;
  UniqueFd root_fd_;
  unsigned umask_ = 022;
  // Folders opened so far, by relative path; bounded so a wide tree does not run out of descriptors.
  std::unordered_map<std::string, UniqueFd> opened_;
  std::vector<std::string> sweep_;
  std::function<bool(std::string_view rel)> listed_;
  std::unordered_set<std::string> swept_;
  bool remove_replaced_first_ = false;
};

}  // namespace zw::platform
