#pragma once
// The package verbs that work on local folders only: they read and write files here and in the
// package store, and send nothing to the wiki.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/pkg_args.h"
#include "platform/atomic_write.h"
#include "support/error.h"

namespace zw::pkg {

// `pkg init <slug>`: writes the source folder of a new page or package under the current folder.
Result<int> cmd_pkg_init(std::string_view slug, const std::optional<std::string>& type_,
                         const std::optional<std::string>& archetype, const std::optional<std::string>& title,
                         const std::optional<std::string>& kind, bool force);

// The files init writes, in order: package.json, README.md, docs/HERO.md, then the two scripts
// (first flag) and SKILL.md (second flag).
std::vector<std::string> scaffold_file_list(bool scripts, bool skill_file);

// Creates the missing parent folders of `path`, then writes `bytes` there. Without `replace` the
// file is created exclusively and nothing standing at the name is touched; with it, a file there
// is replaced through a temporary file renamed over the name (a link there is replaced, never
// followed). New files get 0666 & ~umask; a replaced regular file keeps its permission bits.
// A failure is the file system's own error, without context.
Result<void> write_file_creating_dirs(const std::filesystem::path& path, std::string_view bytes, bool replace);

// `pkg version <kind>`: sets the version of ./package.json to a bump of it or to an explicit
// version. `write` is the seam of the file's replacement (tests make it fail).
Result<int> cmd_pkg_version(std::string_view kind, const platform::AtomicWriteOptions& write = {});

// `pkg pack [--out PATH] [--include-media]`: the package in the current folder as a tarball.
Result<int> cmd_pkg_pack(const std::optional<std::string>& out, bool include_media);

// `pkg lint [--fix]`: the publish dry run of the package in the current folder.
Result<int> cmd_pkg_lint(bool fix, const ApiClient& client);

// The mechanical repairs of `pkg lint --fix` in `dir`: the billboard hero, then the SKILL.md front
// matter of the files inside the package. What was fixed, in order; a failed write ends the run.
// `write` is the seam of the files' replacement.
Result<std::vector<std::string>> fix_package_files(const std::filesystem::path& dir,
                                                   const platform::AtomicWriteOptions& write = {});

// The current folder's absolute path, or the system's error.
Result<std::filesystem::path> current_folder();

// The verbs that read and write local files only: they run without a client, so a configuration
// that cannot be read never stops them.
bool pkg_verb_sends_nothing(const PkgCommand& command);

// `pkg link <name> [--path DIR]`: makes the name's store folder a link to a local checkout.
Result<int> cmd_pkg_link(std::string_view reference, const std::optional<std::string>& path);

// `pkg unlink <name>`: removes such a link and its record in the installed index.
Result<int> cmd_pkg_unlink(std::string_view reference);

}  // namespace zw::pkg
