/*
 * Turns what packing a folder found into hints for the user, plus the refusal that ends a pack
 * whose manifest has problems. Each note builder takes plain facts and returns no hint when there
 * is nothing to tell, so a caller can pass its lists unfiltered. The size note flows from files to
 * per-group totals, then sorted rows, then text. Builders keep no state between calls; two of them
 * read file metadata from disk.
 */
#include "commands/pkg/pack_notes.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/core.h>

#include "hints/hints.h"
#include "output/output.h"
#include "support/numbers.h"

namespace zw {

namespace {

std::string joined(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The size on disk, following links as a reader of the file would; 0 when it cannot be read.
std::uint64_t size_of(const std::filesystem::path& path) {
  struct stat st {};
  // The sign check comes before the cast, because a negative size turned into an unsigned number
  // would become huge and swamp the total.
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

Hint lint_finding_hint(std::string_view problem) {
  return hints::make_error_hint("VALIDATION", std::string(problem));
}

// The end is a failure whatever the list holds: with no problems it would still report the stage,
// just without hints, so call it only once a problem is known.
Error manifest_problems_end(const std::vector<std::string>& problems) {
  Hints out;
  out.reserve(problems.size());
  for (const auto& p : problems) out.push_back(lint_finding_hint(p));
  Json data = Json::object();
  data["stage"] = "validate";
  return output::failure(std::move(data), std::move(out));
}

// Stops at whichever comes first, `n` or the end of the rows, so a package with two groups gives
// two entries when five are asked for.
std::vector<std::string> format_size_entries(std::span<const SizeRow> rows, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size() && i < n; ++i)
    out.push_back(fmt::format("{} {}", rows[i].first, numbers::format_byte_size(rows[i].second)));
  return out;
}

// Copies the map into a vector because the caller has to reorder by size, which a map sorted by
// its keys cannot do.
std::vector<SizeRow> dir_size_rows(const std::map<std::string, std::uint64_t>& groups) {
  return std::vector<SizeRow>(groups.begin(), groups.end());
}

std::optional<Hint> exec_bit_note(std::span<const std::string> paths) {
  if (paths.empty()) return std::nullopt;
  // Every path is named, with no cut-off like the five entries of the size note.
  Hint hint = hints::make_info_hint(
      "EXEC_BIT_NORMALIZED",
      fmt::format("chmod +x applied to {} mandated-executable file(s) before packing: {}. The registry requires "
                  "./-invocation for lifecycle scripts, so a stripped bit ships every install un-runnable "
                  "(zorv-wiki-cli#40); clone and editor writes default to 644, so the CLI repairs it at the one choke "
                  "point",
                  paths.size(), joined(paths)));
  return hints::add_hint_action(std::move(hint),
                                "the fix also landed on your working copy; commit it with your next repo push so "
                                "clones start correct");
}

// Sizes are pushed in the order of `files`, since the other overload pairs them by index. A file
// that cannot be read counts as 0 bytes but still counts as a file.
std::optional<Hint> package_size_advice(const std::filesystem::path& package_dir, std::span<const std::string> files,
                                        std::uint64_t limit) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(files.size());
  for (const auto& path : files) sizes.push_back(size_of(package_dir / path));
  return package_size_advice(files, sizes, limit);
}

std::optional<Hint> package_size_advice(std::span<const std::string> files, std::span<const std::uint64_t> sizes,
                                        std::uint64_t limit) {
  std::map<std::string, std::uint64_t> groups;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    // A `sizes` list shorter than `files` is allowed; the files past its end weigh 0.
    const std::uint64_t size = i < sizes.size() ? sizes[i] : 0;
    total += size;
    const std::size_t slash = path.find('/');
    // The group key is the first path part with its slash kept, or the whole name for a file at
    // the root. With `src/a.c` of 300 bytes, `src/lib/b.c` of 200 and `README.md` of 400, the
    // groups are `src/` at 500 and `README.md` at 400.
    groups[slash == std::string::npos ? path : path.substr(0, slash + 1)] += size;
  }
  // A total equal to the limit already gives the hint. The test for no groups is separate so that
  // a limit of 0 stays silent when nothing ships.
  if (groups.empty() || total < limit) return std::nullopt;
  std::vector<SizeRow> rows = dir_size_rows(groups);
  // Largest first; the stable sort leaves groups of equal size in the key order they came in, so
  // the text is the same on each run.
  std::stable_sort(rows.begin(), rows.end(), [](const SizeRow& a, const SizeRow& b) { return a.second > b.second; });
  const std::vector<std::string> largest = format_size_entries(rows, 5);
  Hint hint = hints::make_info_hint("PKG_SIZE_TOP", fmt::format("{} uncompressed across {} file(s); largest: {}",
                                                                numbers::format_byte_size(total), files.size(),
                                                                joined(largest)));
  return hints::add_hint_action(std::move(hint),
                                "keep a path out of the package (it stays on the page) with a .pkgignore line such as "
                                "`tests/`, or a \"!tests/**\" entry in package.json files[]");
}

std::optional<Hint> links_outside_note(std::span<const std::string> paths) {
  if (paths.empty()) return std::nullopt;
  Hint hint = hints::make_warn_hint(
      "LINK_OUTSIDE_LEFT_OUT",
      fmt::format("left out of the tarball {} link(s) that lead outside the package folder: {}", paths.size(),
                  joined(paths)));
  return hints::add_hint_action(std::move(hint), "no link ships; copy the file into the package folder to ship it");
}

// Counts every shipped file that a nested ignore file would have left out, but names each ignore
// file once, in the order first met. Three files matched by `docs/.gitignore` give one name and a
// count of 3.
std::optional<Hint> nested_ignore_files_note(std::span<const PackageEntry> selected) {
  std::vector<std::string> files;
  std::size_t shipped = 0;
  for (const auto& e : selected) {
    // Entries under these two folders are left out of both the count and the names, even when a
    // nested ignore file matches them.
    if (e.nested_ignore_file.empty() || e.text.starts_with("dev-skills/") || e.text.starts_with("publish-skills/"))
      continue;
    ++shipped;
    if (std::find(files.begin(), files.end(), e.nested_ignore_file) == files.end()) files.push_back(e.nested_ignore_file);
  }
  if (files.empty()) return std::nullopt;
  return hints::make_warn_hint(
      "PKG_IGNORE_FILE_UNREAD",
      fmt::format("{} leave{} out {} file(s) that ship anyway: a package reads only the ignore files of its root "
                  "folder, so the lines belong in the root .pkgignore",
                  joined(files), files.size() == 1 ? "s" : "", shipped));
}

std::optional<Hint> unread_ignore_files_note(const std::filesystem::path& package_dir) {
  std::vector<std::string> found;
  for (const char* name : {".npmignore", ".wikiignore", ".dockerignore"}) {
    struct stat st {};
    // lstat looks at the name itself, so an ignore file that is a link is reported even when its
    // target is gone.
    if (::lstat((package_dir / name).c_str(), &st) == 0) found.emplace_back(name);
  }
  if (found.empty()) return std::nullopt;
  return hints::make_info_hint(
      "PKG_IGNORE_FILE_UNREAD",
      fmt::format("{} {} not read by pkg pack/publish; the package honors .gitignore, .zorvignore and .pkgignore "
                  "(package only), plus \"!\" entries in files[]",
                  joined(found), found.size() == 1 ? "is" : "are"));
}

}  // namespace zw
