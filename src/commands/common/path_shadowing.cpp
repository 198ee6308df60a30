/*
 * Searches PATH for files named zorv-wiki and warns when the first is not the managed copy under
 * the home folder. find_path_resolutions lists the matches in search order, and
 * check_path_shadowing judges only the front of that list, so the order must be kept. Paths are
 * compared as text, so another spelling of the managed path counts as a different file.
 */
#include "commands/common/path_shadowing.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include "hints/hints.h"
#include "platform/fd.h"

namespace zw::commands {

namespace {

// stat follows symbolic links, so a link to a regular file counts; a folder, a dangling link or a
// failed stat does not.
bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> find_path_resolutions(const env::Lookup& env) {
  std::vector<std::string> out;
  // An empty lookup function is treated like an unset PATH.
  const std::optional<std::string> path = env ? env("PATH") : std::nullopt;
  if (!path) return out;
  // Empty entries stay: the shell takes one as the current folder, so it is tried like the others.
  std::vector<std::string> folders;
  // "/a::/b" splits into "/a", "" and "/b". The last piece is pushed before the break, so a
  // trailing ":" leaves an empty entry at the end.
  for (std::size_t start = 0;;) {
    const std::size_t colon = path->find(':', start);
    folders.push_back(path->substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (const std::string& folder : folders) {
    // An empty entry becomes the bare relative name, which stat resolves against the working
    // folder.
    const std::filesystem::path candidate =
        folder.empty() ? std::filesystem::path("zorv-wiki") : std::filesystem::path(folder) / "zorv-wiki";
    if (!regular_file_at(candidate)) continue;
    std::string text = platform::path_text(candidate);
    bool seen = false;
    // A folder listed twice in PATH gives one result, at its first position.
    for (const std::string& s : out) seen = seen || s == text;
    if (!seen) out.push_back(std::move(text));
  }
  return out;
}

std::optional<Hint> check_path_shadowing(const std::vector<std::string>& resolutions,
                                         const std::optional<std::filesystem::path>& home) {
  if (!home || resolutions.empty()) return std::nullopt;
  const std::filesystem::path managed = *home / ".local/bin/zorv-wiki";
  const std::string managed_text = platform::path_text(managed);
  const std::string& first = resolutions.front();
  // Without a managed file nothing is being shadowed, so there is no hint even if another copy was
  // found.
  if (first == managed_text || !regular_file_at(managed)) return std::nullopt;
  return hints::add_hint_action(
      hints::make_warn_hint(
          "PATH_SHADOWED",
          fmt::format("`zorv-wiki` resolves to {}, which SHADOWS the managed install at {}. Whatever that binary is "
                      "(a legacy v1-era CLI, a local build), it is not what pkg install maintains, and it will read as "
                      "the CLI 'downgrading' or losing verbs mid-session (zorv/wiki#164)",
                      first, managed_text)),
      fmt::format("compare `{} --version` with `{} --version`; if the shadowing binary is a relic, remove it (or "
                  "reorder PATH so ~/.local/bin wins). The managed binary is the one auto-update maintains",
                  first, managed_text));
}

}  // namespace zw::commands
