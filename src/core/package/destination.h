#pragma once
// The one judge of every write a package makes outside its store folder: managed files in the
// home folder, files its `install.place` rules copy into the project, and its skills (with their
// Codex mirror). A destination is judged where it is written and where its links lead, before
// any folder is made; the write functions below take only what the judge cleared.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/package/skills.h"
#include "support/error.h"

namespace zw::outside {

namespace fs = std::filesystem;

// Who writes: each has its own limits. Only skills may write into the agents' skills folders,
// and nowhere else.
enum class Road { managed_file, placement, skill };

struct Verdict;

// A destination the judge cleared: its absolute path with every link resolved.
class Cleared {
 public:
  const fs::path& path() const { return path_; }

 private:
  explicit Cleared(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  friend Verdict judge_destination(const fs::path& destination, Road road);
};

struct Verdict {
  std::optional<Cleared> cleared;
  std::string refused;  // why not, when nothing was cleared
};

// Judges `destination` (relative to the current folder when relative). Protected everywhere:
// anything under a `.git`, `.claude`, `.codex`, `.ssh` or `.gnupg` folder at any depth, shell and
// session start-up files (`.bashrc`, `.zshrc.*`, `.profile`, `.pam_environment`, `.xprofile`...)
// and tool files that run programs (`.gitconfig`, `.npmrc`); under the home folder also
// `~/.config/{git,autostart,systemd,fish}`, `~/.local/bin`, `~/bin` and `~/.zorv`; the coding
// agents' folders and this program's configuration and store wherever they are. A managed file
// must lie under the home folder; a skill only under an agent's skills folder.
Verdict judge_destination(const fs::path& destination, Road road);

// An absolute path with every link on it resolved, dangling ones included (a link to a folder
// that does not exist yet still leads there); a missing tail is kept as given.
fs::path resolved_path(const fs::path& path);

// Writes `bytes` with `mode` to the cleared file through a temporary beside it (`side_suffix`
// in the one temporary pattern), making its missing parent folders first.
Result<void> write_file(const Cleared& file, std::string_view bytes, unsigned mode, std::string_view side_suffix);

// Copies a skill unit's files into the cleared folder, or a whole skill folder into it.
Result<void> stage_skill(const Cleared& folder, const std::vector<skills::SkillFile>& files, const fs::path& root);
Result<void> copy_skill_folder(const Cleared& folder, const fs::path& from);

}  // namespace zw::outside
