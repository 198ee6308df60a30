/*
 * Carries files of an installed package out of its store folder: managed files into the home
 * folder, layout files into the project folder beside the store. Both paths reread the package's
 * package.json, accept only sources inside the package folder, have the destination judged, and
 * write through the cleared destination it returns. Layout files are tracked by SHA-1 in the
 * entry's `placed_files`, which tells an earlier placement from a file somebody changed. Managed
 * files have no such record and are rewritten whenever their bytes differ. When changes are to
 * stay inside the store, hints name the files instead.
 */
#include "commands/pkg/install/placement.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/pkg/install/package_json.h"
#include "core/package/destination.h"
#include "core/package/store.h"
#include "core/package_files/package_files.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "platform/ssl.h"
#include "platform/real_path.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace fs = std::filesystem;

namespace {

// Split at "/" or "\".
bool has_dot_dot_component(std::string_view text) {
  // Looks at whole components: "a/../b" is caught at its second piece, while "a..b" is one piece
  // and passes. The last piece ends at the text's size, which moves `i` past the end and stops the
  // loop.
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = text.size();
    if (text.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// A root ("/" or "\") or a drive ("C:").
bool looks_absolute(std::string_view text) {
  // Empty counts as relative, which is what lets a rule's `to` name the project folder itself.
  if (text.empty()) return false;
  if (text.front() == '/' || text.front() == '\\') return true;
  const char c = text.front();
  // The drive form needs no separator after the colon: "C:x" is refused like "C:/x".
  return text.size() >= 2 && text[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

bool relative_without_dot_dot(std::string_view text) { return !looks_absolute(text) && !has_dot_dot_component(text); }

// Removes all of them: "layouts//" becomes "layouts", and "/" becomes empty.
std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Without "*": the one equal name. With it: the text before the first "*" is a prefix, all after
// it (later "*" included) a suffix.
bool pattern_matches(std::string_view pattern, std::string_view name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  // The size test keeps prefix and suffix from sharing characters: "ab*ba" does not match "aba",
  // since 3 is less than 2 + 2, though both ends fit.
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// The source folder of a rule, really inside the package folder (or the folder itself).
std::optional<fs::path> source_folder(const fs::path& package_dir, std::string_view folder_text) {
  std::error_code ec;
  // Both sides are made canonical before they are compared, so a folder that is a link out of the
  // package fails the test below. A folder that does not exist gives nothing as well.
  const fs::path root = fs::canonical(package_dir, ec);
  if (ec) return std::nullopt;
  if (folder_text.empty()) return root;
  const fs::path folder = fs::canonical(package_dir / fs::path(std::string(folder_text)), ec);
  if (ec || !platform::real_path_inside(root.native(), folder.native())) return std::nullopt;
  return folder;
}

struct SourceFile {
  std::string name;
  fs::path path;
  unsigned mode = 0;
};

// The regular files of the folder itself (links are no regular files) whose names match.
std::vector<SourceFile> matching_files(const fs::path& folder, std::string_view pattern) {
  std::vector<SourceFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened simply has no matches.
  if (ec) return files;
  for (const auto& dirent : it) {
    const std::string name = dirent.path().filename().string();
    if (!pattern_matches(pattern, name)) continue;
    struct stat st {};
    // lstat looks at the link itself, so a link to a regular file is passed over rather than
    // copied.
    if (::lstat(dirent.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Keeps the nine permission bits; set-user-ID, set-group-ID and sticky bits are dropped here.
    files.push_back(SourceFile{name, dirent.path(), static_cast<unsigned>(st.st_mode & 0777)});
  }
  // Directory order is unspecified; sorting by name makes writes and hints come in the same order
  // each time.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return files;
}

struct Rule {
  std::string from;
  std::string to;
};

// Takes the rules from the manifest and falls back to the default when none could be read. A board
// package with an empty `place` array, or with only malformed elements, therefore still gets the
// default rule if it has a layouts folder.
std::vector<Rule> place_rules(const Json& manifest, const fs::path& package_dir) {
  std::vector<Rule> rules;
  if (const Json* place = json::at_pointer(manifest, "/install/place"); place != nullptr && place->is_array()) {
    for (const Json& element : *place)
      if (auto pair = read_place_entry(element)) rules.push_back(Rule{std::move(pair->first), std::move(pair->second)});
  }
  if (!rules.empty()) return rules;
  // The default rule of board and project packages that ship layouts.
  const auto kind = json::string_field(manifest, "kind");
  std::error_code ec;
  if (kind && (*kind == "board" || *kind == "project") && fs::is_directory(package_dir / "layouts", ec))
    rules.push_back(Rule{"layouts/*.json", "project-content/layouts/"});
  return rules;
}

Hint managed_refusal(std::string_view name, std::string_view dest, std::string_view why) {
  return hints::add_hint_action(
      hints::make_warn_hint("MANAGED_FILE_REFUSED",
                            fmt::format("{}: the managed file {} was not written: {}; a package may not replace "
                                        "it",
                                        name, dest, why)),
      "the package's copy stays in its package folder; copy it over by hand only if you trust it");
}

Hint place_refusal(std::string_view name, std::string_view key, std::string_view why) {
  return hints::add_hint_action(
      hints::make_warn_hint("PLACE_REFUSED", fmt::format("{}: {} was not placed: {}; a package may not write there",
                                                         name, key, why)),
      "the package's copy stays in its package folder; copy it over by hand only if you trust it");
}

}  // namespace

// The project folder is the parent of the store root: "/w/store/" gives "/w". A root without a
// usable parent falls back to "project" under the home folder, or under the current folder when
// the home is unknown.
fs::path project_dir(const env::Lookup& env, const platform::KnownFolders& folders) {
  std::string root = store_root(env, folders).native();
  // "a/b/" names the folder "a/b": its parent is "a".
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const fs::path store(root);
  const fs::path parent = store.parent_path();
  // A bare relative name has an empty parent, and "/" is its own parent; both go to the fallback.
  if (!parent.empty() && parent != store) return parent;
  auto home = folders.home();
  return (home ? *home : fs::path(".")) / "project";
}

fs::path project_dir() { return project_dir(env::process_lookup(), platform::KnownFolders()); }

Result<std::string> sha1_hex(std::string_view bytes) {
  const ssl::Table* t = ZW_TRY(ssl::table());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The length is checked too, so a returned digest has exactly 40 hex digits.
  if (t->EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, t->EVP_sha1(), nullptr) != 1 || length != 20)
    return Error("SHA-1 failed (libcrypto)");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA3 gives "a3". The digits are lower case, and digests are later
    // compared as plain text.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// An element needs both strings; place_rules drops one that lacks either, without a hint.
std::optional<std::pair<std::string, std::string>> read_place_entry(const Json& element) {
  auto from = json::string_field(element, "from");
  auto to = json::string_field(element, "to");
  if (!from || !to) return std::nullopt;
  return std::pair{std::move(*from), std::move(*to)};
}

// Decides file by file. An absent destination is written, one with equal bytes is only recorded,
// one still matching its recorded digest is replaced, and one that matches neither is left alone
// with a hint. With `withhold` nothing is written and `entry` stays as it was.
void place_layout_files(const fs::path& package_dir, std::string_view name, Json& entry, Hints& hints,
                        bool withhold) {
  const std::optional<Json> manifest = read_installed_package_json(package_dir);
  if (!manifest) return;
  const std::vector<Rule> rules = place_rules(*manifest, package_dir);
  if (rules.empty()) return;

  Json record = Json::object();
  // Starts from the earlier record, so files placed before stay listed even if the present rules
  // no longer name them.
  if (const Json* placed = json::find(entry, "placed_files"); placed != nullptr && placed->is_object()) record = *placed;
  const fs::path project = project_dir();
  std::size_t written = 0;
  std::set<std::string> folders;
  std::vector<std::string> withheld;

  for (const Rule& rule : rules) {
    // Checked on the text before a path is touched. One refused rule does not stop the others.
    if (!relative_without_dot_dot(rule.from) || !relative_without_dot_dot(rule.to)) {
      hints::push_hint(hints, hints::make_warn_hint(
                                  "PLACE_INVALID",
                                  fmt::format("{}: install.place entry refused (paths must be relative with no ..): {} -> {}",
                                              name, rule.from, rule.to)));
      continue;
    }
    const std::string_view from = rule.from;
    const std::size_t slash = from.rfind('/');
    const std::string_view folder_text = slash == std::string_view::npos ? std::string_view{} : from.substr(0, slash);
    const std::string_view pattern = slash == std::string_view::npos ? from : from.substr(slash + 1);
    const std::string to_text(trim_trailing_slashes(rule.to));
    const fs::path dest_folder = project / fs::path(rule.to);

    auto source = source_folder(package_dir, folder_text);
    if (!source) continue;
    for (const SourceFile& file : matching_files(*source, pattern)) {
      auto bytes = platform::read_file_bytes(file.path);
      if (!bytes) continue;
      auto digest = sha1_hex(*bytes);
      if (!digest) continue;
      // An empty `to` places into the project folder itself; the key stays relative.
      const std::string key = to_text.empty() ? file.name : to_text + "/" + file.name;
      // Judged before the destination is read, and from here on only the cleared path is used.
      outside::Verdict verdict = outside::judge_destination(dest_folder / fs::path(file.name), outside::Road::placement);
      if (!verdict.cleared) {
        hints::push_hint(hints, place_refusal(name, key, verdict.refused));
        continue;
      }
      const fs::path& dest = verdict.cleared->path();

      if (auto current = platform::read_file_bytes(dest)) {
        auto current_digest = sha1_hex(*current);
        if (!current_digest) continue;
        // The same bytes are already there: the file is taken into the record without a write and
        // does not count as placed in the hint.
        if (*current_digest == *digest) {
          record[key] = *digest;
          continue;
        }
        // Tells an old placement from a changed file. If digest A was recorded and the file still
        // has A, a package bringing B may replace it; if the file now has C, it was changed since
        // and stays.
        const Json* recorded = json::find(record, key);
        const bool placed_by_us = recorded != nullptr && recorded->is_string() &&
                                  recorded->get_ref<const std::string&>() == *current_digest;
        if (!placed_by_us) {
          Hint hint = hints::make_warn_hint(
              "PLACE_SKIPPED_MODIFIED",
              fmt::format("{}: {} differs from what this package would place and is not a file the CLI placed; left "
                          "untouched",
                          name, key));
          hint = hints::add_hint_action(std::move(hint), "if the workspace copy should be replaced, copy it over deliberately");
          hint = hints::add_hint_cmd_owned(std::move(hint),
                                           fmt::format("cp {} {}", hints::shell_quote(platform::path_text(file.path)),
                                                       hints::shell_quote(platform::path_text(dest))));
          hints::push_hint(hints, std::move(hint));
          continue;
        }
      }
      // Comes after the comparisons, so the hint lists only files that would otherwise have been
      // written.
      if (withhold) {
        withheld.push_back(key);
        continue;
      }
      // The digest is recorded only after a successful write, so the record does not claim a file
      // that was not placed.
      if (!outside::write_file(*verdict.cleared, *bytes, file.mode, "tmp")) continue;
      record[key] = *digest;
      ++written;
      folders.insert(to_text);
    }
  }

  if (written > 0) {
    std::string joined;
    for (const std::string& folder : folders) {
      if (!joined.empty()) joined += ", ";
      joined += folder;
    }
    hints::push_hint(hints, hints::make_info_hint(
                                "FILES_PLACED",
                                fmt::format("{}: {} payload file(s) placed into {} (zorv_modules stays the versioned "
                                            "source of truth; uninstall removes unmodified placements)",
                                            name, written, joined)));
  }
  if (!withheld.empty()) {
    std::sort(withheld.begin(), withheld.end());
    hints::push_hint(hints, hints::make_info_hint(
                                "PLACED_FILES_WITHHELD",
                                fmt::format("{}: {} payload file(s) not placed ({}): --ignore-scripts keeps the "
                                            "package's changes inside the store; install again without it to place "
                                            "them",
                                            name, withheld.size(), fmt::join(withheld, ", "))));
  }
  // Returns before the record is stored, so files found equal above are not taken into `entry`
  // either.
  if (withhold) return;
  if (entry.is_object()) entry["placed_files"] = std::move(record);
}

// Compares each managed file with the package's copy and rewrites it when it is missing or
// different. Nothing is remembered between runs, so a local edit is replaced the next time this is
// called.
void reassert_managed_files(const fs::path& package_dir, std::string_view name, Hints& hints) {
  const std::optional<Json> manifest = read_installed_package_json(package_dir);
  if (!manifest) return;
  const Json* managed = json::find(*manifest, "managed_files");
  if (managed == nullptr || !managed->is_array()) return;
  std::optional<fs::path> home;

  for (const Json& element : *managed) {
    auto src = json::string_field(element, "src");
    auto dest = json::string_field(element, "dest");
    if (!src || !dest) continue;
    if (src->empty() || !relative_without_dot_dot(*src)) continue;
    // Only destinations under the home folder are accepted: "~/.config/x" leaves ".config/x".
    if (!dest->starts_with("~/")) continue;
    const std::string_view rest = std::string_view(*dest).substr(2);
    // "~/" alone names no file. "~//etc/x" leaves "/etc/x", and joining an absolute path to the
    // home folder would discard the home part, so it is refused here.
    if (rest.empty() || !relative_without_dot_dot(rest)) continue;

    // A source outside the package folder (lexically or through a link) counts as missing.
    auto canonical_copy = resolve_package_file(package_dir, *src);
    if (!canonical_copy) continue;
    struct stat st {};
    // Read for the permission bits, which the rewritten file takes from the package's copy.
    if (::stat(canonical_copy->c_str(), &st) != 0) continue;
    auto bytes = platform::read_file_bytes(*canonical_copy);
    if (!bytes) continue;

    // Looked up once, when the first usable element needs it, and kept for the rest.
    if (!home) {
      auto known = platform::KnownFolders().home();
      home = known ? *known : fs::path("/root");
    }
    // Judged as written and again where its links lead, so no link carries the file elsewhere;
    // rewritten at the link's target, so a link the user placed stays a link.
    outside::Verdict verdict =
        outside::judge_destination(*home / fs::path(std::string(rest)), outside::Road::managed_file);
    if (!verdict.cleared) {
      hints::push_hint(hints, managed_refusal(name, *dest, verdict.refused));
      continue;
    }
    const outside::Cleared& target = *verdict.cleared;
    auto current = platform::read_file_bytes(target.path());
    // Only the bytes are compared, so a file that differs just in its permission bits is left as
    // it is.
    if (current && *current == *bytes) continue;
    // Settled before the write, because the hint below tells a missing file from a changed one.
    const bool missing = !current;
    if (!outside::write_file(target, *bytes, static_cast<unsigned>(st.st_mode & 0777), "managed-new")) continue;

    hints::push_hint(hints, hints::make_warn_hint(
                                "MANAGED_FILE_REASSERTED",
                                fmt::format("{}: the deployed file {} {} the package's canonical copy and was "
                                            "re-asserted. This is how a clobbered update hook (or any shared deployed "
                                            "artifact) heals without waiting for a version bump",
                                            name, *dest, missing ? "was MISSING vs" : "had DRIFTED from")));
  }
}

}  // namespace zw::pkg

namespace zw::pkg {

// The counterpart of reassert_managed_files for runs that withhold changes. It goes by the
// manifest alone: elements with both `src` and `dest` are listed as written, without judging the
// paths or looking at what is deployed.
void note_managed_files_withheld(const fs::path& package_dir, std::string_view name, Hints& hints) {
  const std::optional<Json> manifest = read_installed_package_json(package_dir);
  if (!manifest) return;
  const Json* managed = json::find(*manifest, "managed_files");
  if (managed == nullptr || !managed->is_array()) return;
  std::vector<std::string> listed;
  for (const Json& element : *managed)
    if (json::string_field(element, "src"))
      if (auto dest = json::string_field(element, "dest")) listed.push_back(std::move(*dest));
  if (listed.empty()) return;
  hints::push_hint(
      hints, hints::make_info_hint(
                 "MANAGED_FILES_WITHHELD",
                 fmt::format("{}: {} managed file(s) not deployed ({}): --ignore-scripts keeps the package's changes "
                             "inside the store; install again without it to deploy them",
                             name, listed.size(), fmt::join(listed, ", "))));
}

}  // namespace zw::pkg
