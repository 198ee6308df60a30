/*
 * Finds where a package's command-line binary lies inside the package folder and where under the
 * home folder it should have been deployed, then compares the two files by digest and turns a
 * difference into a hint. The path lookup comes first: both the deployment check and the ownership
 * test start from it and report nothing when it yields no paths. The comparison tells an
 * unreadable package copy from an unreadable target, because only the second leads to advice.
 * Nothing is remembered here between calls, so a check made after the install script has run looks
 * at the files as they then are.
 */
#include "commands/pkg/install/binary_check.h"

#include <string>

#include <fmt/core.h>

#include "commands/pkg/install/package_json.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "support/json_util.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace fs = std::filesystem;

namespace {

// Takes repeated prefixes, so "././bin/tool" becomes "bin/tool" and a bare "./" becomes empty. The
// result is a view into the caller's text and must not outlive it.
std::string_view strip_leading_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

// Relative without "..", and, where it exists, really inside the package folder; a copy that
// does not exist stays (it reads as unreadable).
bool copy_inside_package(const fs::path& package_dir, std::string_view remainder) {
  // front() needs a non-empty remainder, which cli_binary_paths ensures before calling. An
  // absolute path has to go here because joining it to package_dir with `/` would discard
  // package_dir.
  if (remainder.front() == '/') return false;
  for (const auto& part : fs::path(std::string(remainder)))
    if (part == "..") return false;
  std::error_code ec;
  // Resolves links, so a relative path without ".." that is a link to a file elsewhere is still
  // caught by the comparison below.
  const fs::path real = fs::canonical(package_dir / fs::path(std::string(remainder)), ec);
  if (ec) return true;
  const fs::path root = fs::canonical(package_dir, ec);
  if (ec) return false;
  // Compares whole path components, not text: with the root /p/tool, /p/tool/bin/x is inside while
  // /p/tool-extra/x is not.
  auto it = real.begin();
  for (const auto& part : root) {
    if (it == real.end() || *it != part) return false;
    ++it;
  }
  // With no component left over, the declaration (such as ".") names the package folder itself,
  // which is no file inside it.
  return it != real.end();
}

}  // namespace

// Each field falls back to the plan entry on its own, and only when package.json lacks it. A
// binary path from package.json may therefore pair with a name from the plan, while a non-string
// path in package.json ends the lookup without asking the plan.
std::optional<BinaryPaths> cli_binary_paths(const Json& plan_entry, const fs::path& package_dir) {
  const std::optional<Json> manifest = read_installed_package_json(package_dir);
  const Json* binary = manifest ? json::at_pointer(*manifest, "/install/binary") : nullptr;
  if (binary == nullptr) binary = json::at_pointer(plan_entry, "/install/binary");
  if (binary == nullptr || !binary->is_string()) return std::nullopt;
  const std::string remainder(strip_leading_dot_slash(binary->get_ref<const std::string&>()));
  if (remainder.empty()) return std::nullopt;
  // A copy outside the package folder (lexically or through a link) is no package copy.
  if (!copy_inside_package(package_dir, remainder)) return std::nullopt;
  const fs::path copy = package_dir / fs::path(remainder);

  const Json* binary_name = manifest ? json::at_pointer(*manifest, "/install/binary_name") : nullptr;
  if (binary_name == nullptr) binary_name = json::at_pointer(plan_entry, "/install/binary_name");
  std::string file_name;
  if (binary_name != nullptr && binary_name->is_string() && !binary_name->get_ref<const std::string&>().empty()) {
    file_name = binary_name->get_ref<const std::string&>();
  } else {
    // Without a usable name the path's last component serves: "./dist/tool" deploys as "tool". A
    // path ending in a slash has an empty last component and is turned down below.
    file_name = platform::path_text(fs::path(remainder).filename());
  }
  // The deployed name is one file name in .local/bin, never a path that climbs out of it.
  if (file_name.empty() || !check_safe_name("binary", file_name, "package.json")) return std::nullopt;

  auto home = platform::KnownFolders().home();
  if (!home) return std::nullopt;
  return BinaryPaths{copy, *home / ".local" / "bin" / fs::path(file_name)};
}

// Passes a null plan entry, so only the package's own package.json can declare the binary.
bool is_own_deployed_binary(const fs::path& package_dir, const fs::path& hit) {
  const auto paths = cli_binary_paths(Json(nullptr), package_dir);
  if (!paths) return false;
  std::error_code ec;
  // Compares file identity, not spelling, so a hit reached through a link still matches. A file
  // that does not exist sets the error and counts as no match.
  if (!fs::equivalent(hit, paths->deployed, ec) || ec) return false;
  return compare_file_digests(paths->copy, paths->deployed) == DigestCompare::Same;
}

// The copy is hashed first, so when neither file can be read the result is CopyUnreadable and
// check_binary_deployed stays silent.
DigestCompare compare_file_digests(const fs::path& copy, const fs::path& deployed) {
  auto copy_digest = sha256_file_hex(copy);
  if (!copy_digest) return DigestCompare::CopyUnreadable;
  auto deployed_digest = sha256_file_hex(deployed);
  if (!deployed_digest) return DigestCompare::TargetUnreadable;
  return *copy_digest == *deployed_digest ? DigestCompare::Same : DigestCompare::Different;
}

std::optional<Hint> check_binary_deployed(const Json& plan_entry, const fs::path& package_dir, std::string_view name,
                                          bool script_ran) {
  auto paths = cli_binary_paths(plan_entry, package_dir);
  if (!paths) return std::nullopt;
  const std::string deployed = platform::path_text(paths->deployed);
  switch (compare_file_digests(paths->copy, paths->deployed)) {
    case DigestCompare::Different: {
      const std::string_view suffix = script_ran ? "; the install script reported success but did not replace it" : "";
      Hint hint = hints::make_warn_hint(
          "BINARY_NOT_DEPLOYED", fmt::format("{}: {} is a different build than the package copy at {}{}", name,
                                             deployed, platform::path_text(paths->copy), suffix));
      hint = hints::add_hint_action(
          std::move(hint), "re-run the install so the script copies it again; if it still differs, the script's copy step is wrong");
      return hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki pkg install {}", hints::quote_cmd_value(name)));
    }
    case DigestCompare::TargetUnreadable: {
      const std::string_view suffix =
          script_ran ? " even though the install script reported success; check its copy step" : "";
      return hints::make_warn_hint("BINARY_NOT_DEPLOYED",
                                   fmt::format("{}: the package copy is installed but {} does not exist{}", name,
                                               deployed, suffix));
    }
    // Without a readable copy there is nothing to hold the deployed file against, so no advice is
    // given.
    case DigestCompare::Same:
    case DigestCompare::CopyUnreadable:
      return std::nullopt;
  }
  return std::nullopt;
}

// Only words the note: the caller must already know that the replacement failed. At most 220
// characters of the error text are kept, and the name is quoted only where it becomes part of a
// command.
Hint busy_binary_note(std::string_view name, std::string_view version, const fs::path& deployed,
                      std::string_view error_text) {
  Hint hint = hints::make_warn_hint(
      "BINARY_STALE",
      fmt::format("{}: the package copy is at {} but {} is an older build and the install script could not replace "
                  "it ({})",
                  name, version, platform::path_text(deployed), utf8::take_chars(error_text, 220)));
  hint = hints::add_hint_action(std::move(hint),
                                "stop the process running the old binary, then re-run the install so the script can replace it");
  return hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki pkg install {}", hints::quote_cmd_value(name)));
}

}  // namespace zw::pkg
