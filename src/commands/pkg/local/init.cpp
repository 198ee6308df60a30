/*
 * Creates a starter package in a new folder under the current one. The arguments are first checked
 * and reduced to one Choice, and every generated text and hint that varies is derived from it. The
 * folders are then checked and made, the file contents are built in memory, and the files are
 * written one after another before the result is printed. A failed write ends the run and leaves
 * the earlier files in place, so a second try then needs the force option.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/core.h>

#include "commands/pkg/local/local.h"
#include "core/lint/utilities.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::pkg {

namespace {

// The file system's own error, without the context the platform helpers add. The folder helper
// reports a file standing where a folder belongs without an errno.
Error system_error(const Error& e) { return Error::from_errno(e.sys_errno() != 0 ? e.sys_errno() : EEXIST); }
// Reads errno at once, so it must be called before any other system call can change it.
Error system_error_now() { return Error::from_errno(errno); }

// The slug becomes a folder name and is pasted unquoted into the commands shown in hints. With no
// '/', '.' or space allowed, "../x" and "my app" are both refused.
bool is_kebab_slug(std::string_view slug) {
  if (slug.empty()) return false;
  for (char c : slug)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// The refusal text in choose() spells out this list by hand, so a new kind has to be added there
// too.
constexpr std::string_view kKinds[] = {"component", "molecule", "board", "project", "equipment", "group"};

// What the command line chose, once every refusal has been passed.
struct Choice {
  std::string slug;
  std::string title;
  std::string type;  // normalized: app, skill, component or bootstrap
  std::optional<std::string> kind;
  std::optional<std::string> archetype;
  // Compares with the normalized word "component"; the manifest writes the same type as
  // "hardware".
  bool hardware() const { return type == "component"; }
  bool scripts() const { return type == "app" || type == "skill"; }
  bool family() const { return archetype && *archetype == "family"; }
};

// Makes every decision about the arguments without touching the disk. The checks run in the order
// slug, archetype, type, kind, and the first one that fails is the one reported.
Result<Choice> choose(std::string_view slug, const std::optional<std::string>& type_,
                      const std::optional<std::string>& archetype, const std::optional<std::string>& title,
                      const std::optional<std::string>& kind) {
  if (!is_kebab_slug(slug)) return Error::format("slug must be lowercase kebab-case (a-z, 0-9, -): got '{}'", slug);
  Choice c;
  c.slug = std::string(slug);
  c.archetype = archetype;
  const bool skillpack = archetype && *archetype == "skillpack";
  if (archetype && *archetype != "page" && *archetype != "family" && !skillpack)
    return Error::format("unknown --archetype '{}'. Use page | skillpack | family.", *archetype);
  // A skillpack is a skill by definition, so the given type is not looked at here, not even to
  // refuse an unknown one.
  if (skillpack) {
    c.type = "skill";
  } else {
    // The typed word is kept beside the normalized one so that the refusal quotes what the user
    // wrote.
    const std::string typed = type_.value_or("app");
    c.type = normalize_page_kind(typed);
    if (c.type != "app" && c.type != "skill" && c.type != "component" && c.type != "bootstrap")
      return Error::format(
          "--type must be one of: app, skill, hardware (legacy alias: component), bootstrap (got '{}')", typed);
  }
  if (kind) {
    // This tests the settled type, so a kind is also refused when the type was left out and became
    // "app".
    if (!c.hardware()) return Error("--kind applies to hardware (component) pages only");
    bool known = false;
    for (std::string_view k : kKinds) known = known || *kind == k;
    if (!known)
      return Error::format(
          "--kind must be one of: component (purchasable part), molecule (Zorv-built module), board (PCB / board "
          "assembly), project (factory scaffold layout), equipment (factory gear), group (a set of parts: class | "
          "series | cad tier); got '{}'",
          *kind);
    c.kind = kind;
  }
  // A given title is used as it stands, even an empty one; only a missing title is made from the
  // slug.
  c.title = title ? *title : humanize_slug(slug);
  return c;
}

// Builds package.json as a common part plus blocks that depend on the type. An app gets the
// discovery, activation and script blocks, a skill the same without activation, hardware a
// component block, and bootstrap none of these.
Json manifest(const Choice& c) {
  Json m = Json::object();
  m["slug"] = c.slug;
  m["title"] = c.title;
  m["type"] = c.hardware() ? std::string("hardware") : c.type;
  if (c.kind) m["kind"] = *c.kind;
  m["version"] = "0.1.0";
  m["description"] = fmt::format("Describe {}: what it does, who it is for, and how to use it.", c.slug);
  // What remains after app, skill and hardware is bootstrap, which gets "meta".
  const char* tag = c.type == "app" ? "cli" : c.type == "skill" ? "skill" : c.hardware() ? "hardware" : "meta";
  m["tags"] = Json::array({tag});
  m["dependencies"] = Json::object();
  if (c.hardware()) {
    Json links = Json::object();
    links["digikey"] = "";
    links["mouser"] = "";
    links["lcsc"] = "";
    Json component = Json::object();
    component["mpn"] = "";
    component["distributor_links"] = std::move(links);
    m["component"] = std::move(component);
  }
  if (c.scripts()) {
    m["discovery_triggers"] =
        Json::array({fmt::format("use {}", c.slug), "replace with a few short everyday phrasings a user would actually say"});
    m["discovery_pitch"] = fmt::format("One line: when should an agent reach for {}?", c.slug);
    Json prompt = Json::object();
    prompt["label"] = "Example";
    prompt["prompt"] = fmt::format("a real user utterance that should surface {}", c.slug);
    m["sample_prompts"] = Json::array({std::move(prompt)});
  }
  if (c.type == "app") {
    Json activate = Json::object();
    activate["kind"] = "bridge";
    // Names the package's own slug, which is also the name that skill_file() puts in the SKILL.md
    // written beside it.
    activate["skill"] = c.slug;
    activate["requires"] = Json::array();
    activate["verbPrefixes"] = Json::array();
    Json metadata = Json::object();
    metadata["activate"] = std::move(activate);
    m["metadata"] = std::move(metadata);
  }
  // These paths must match the script names that cmd_pkg_init writes under the same scripts()
  // condition.
  if (c.scripts()) {
    Json scripts = Json::object();
    scripts["install"] = "./install.sh";
    scripts["uninstall"] = "./uninstall.sh";
    m["scripts"] = std::move(scripts);
  }
  // The family archetype adds this empty stub whatever the page type is; init_hints() tells the
  // user how to fill it.
  if (c.family()) {
    Json family = Json::object();
    family["members"] = Json::array();
    m["family"] = std::move(family);
  }
  Json hero = Json::object();
  // The image itself is not created by the scaffold; docs/HERO.md explains how to make it.
  hero["path"] = "docs/hero.png";
  m["hero"] = std::move(hero);
  return m;
}

// Ends each piece with a newline, the last one too, so an empty piece gives a blank line. The
// views may point into temporary strings from fmt::format, because those live until the whole call
// has returned.
std::string lines(std::initializer_list<std::string_view> each) {
  std::string out;
  for (std::string_view l : each) {
    out.append(l);
    out += '\n';
  }
  return out;
}

// The text uses the normalized type, so a hardware page reads "a new component".
std::string readme(const Choice& c) {
  return lines({fmt::format("# {}", c.title), "",
                fmt::format("{} is a new {} on the Zorv wiki. Replace this with a real description of what it does, "
                            "who it is for, and how to use it. Add at least two screenshots of it in action, and add "
                            "the hero image described in docs/HERO.md.",
                            c.slug, c.type),
                "", "## Usage", "", fmt::format("Describe how to install and use {} here.", c.slug)});
}

// Takes no Choice: the same instructions go into each scaffold, whatever its type.
std::string hero_text() {
  return lines({"Generate `hero.png` for this folder in Luma Forge. It is the page-header image, reused on the homepage "
                "and the screensaver; the page overlays live stats on its lower third, so the image carries the title "
                "and artwork only.",
                "",
                "New app/skill heroes MUST come from Luma Forge (the server rejects anything else with "
                "LUMA_FORGE_REQUIRED; the studio stamps provenance into the PNG and exports at 2000x1250):",
                "", "1. `zorv-wiki pkg install zorv/luma-forge`",
                "2. start it (`luma-forge`, port 8846) and open the webview so the human sees it",
                "3. pose the hero (the UI, or POST /state), then Generate",
                "4. copy `generated/latest.png` here as `docs/hero.png`"});
}

// Runs as written and only prints a line, since the symlink step is a commented example. With `set
// -e`, a command added later that fails stops the script with an error status.
std::string install_script() {
  return lines({"#!/bin/sh", "set -e", "", "# Symlink your install targets back into the module dir so edits",
                "# propagate and reinstalls do not clobber, e.g.:",
                "#   ln -sfn \"$PWD/bin/run\" \"$HOME/.local/bin/run\"", "echo \"installed\""});
}

std::string uninstall_script() {
  return lines({"#!/bin/sh", "set -e", "", "# Undo what install.sh did (remove the symlinks you created).",
                "echo \"uninstalled\""});
}

// The slug is the name in the front matter, while the title appears only as the heading.
std::string skill_file(const Choice& c) {
  return lines({"---", fmt::format("name: {}", c.slug),
                "description: When to invoke this skill (Claude reads this to decide). Replace me.", "---", "",
                fmt::format("# {}", c.title), "", "What this skill does and how to use it."});
}

// A folder that cannot be listed counts as empty; a hidden entry counts as an entry.
bool folder_has_entries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A plain file at this path also ends here as "no entries"; check_folder_or_missing() refuses it
  // afterwards with a clearer message.
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // A listing normally includes these two names, so counting them would make an empty folder
    // look full.
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Strips the helper's own context, so that the caller can add one that names the path without
// saying it twice.
Result<void> make_folders(const std::filesystem::path& folder) {
  auto made = platform::create_folders(folder);
  if (!made) return system_error(made.error());
  return ok();
}

// `docs` must be a real folder: files are never written through a link the user's folder holds.
Result<void> check_real_folder(const std::filesystem::path& folder) {
  // O_NOFOLLOW refuses a link only in the last part of the path; links in earlier parts are
  // followed. The descriptor serves just for this test and is closed at once.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return system_error_now();
  ::close(fd);
  return ok();
}

// A path the scaffold needs as a folder: what stands there instead, in the words the user needs
// (the system's "File exists" or "Not a directory" name neither the path nor the cause). A
// missing path is fine: it is made. With `links_too`, a link to a folder is taken as that folder.
Result<void> check_folder_or_missing(const std::filesystem::path& folder, bool links_too) {
  struct stat st {};
  // Any failure to look at the path counts as missing, not just absence; making the folder
  // afterwards reports the real cause. Since stat follows links, the symbolic link refusal below
  // can apply only when `links_too` is false.
  if ((links_too ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0) return ok();
  if (S_ISLNK(st.st_mode)) return Error::format("{} is a symbolic link", platform::path_text(folder));
  if (!S_ISDIR(st.st_mode)) return Error::format("{} is a file, not a folder", platform::path_text(folder));
  return ok();
}

// One write may take only part of the bytes, so the loop goes on with the rest: if 4 of 10 are
// taken, the next call offers 6. An interrupted call is simply repeated, and empty input succeeds
// without a call.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_now();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> create_exclusively(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail when anything already has this name, even a dangling link. The
  // umask reduces the 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return system_error_now();
  Result<void> written = write_all(fd, bytes);
  // Closing can report a write error that came late, so its result counts, but it does not hide an
  // earlier error from write_all().
  if (::close(fd) != 0 && written) written = system_error_now();
  // The file is this run's own: a half-written one is not left under the name.
  if (!written) (void)platform::remove_file(path);
  return written;
}

// Puts the bytes into a temporary file beside the target and gives it the name only at the end, so
// a failed write leaves the old file as it was.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  unsigned mode = 0666 & ~platform::current_umask();
  struct stat st {};
  // An existing regular file passes on its permission bits, so an install.sh made executable stays
  // so. Otherwise the mode is that of a new file: with umask 022, 0666 becomes 0644.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  auto temp = platform::TempFile::create_beside(path, "tmp");
  if (!temp) return system_error(temp.error());
  // The mode is set before the commit, so the file does not appear under its final name with the
  // temporary one's permissions.
  if (auto r = temp->set_mode(mode); !r) return system_error(r.error());
  if (auto r = temp->write(bytes); !r) return system_error(r.error());
  if (auto r = temp->commit_to(path); !r) return system_error(r.error());
  return ok();
}

// The next step always comes first, followed by the family and skill hints where they apply; a
// family of type skill gets all three.
Hints init_hints(const Choice& c) {
  Hints out;
  Hint next = hints::make_info_hint(
      "NEXT_STEP", fmt::format("scaffolded {} '{}' in ./{}/", c.type, c.slug, c.slug));
  next = hints::add_hint_action(std::move(next),
                                "generate docs/hero.png in Luma Forge (see docs/HERO.md; new app/skill heroes must carry "
                                "its provenance stamp), fill in the README and description, then lint");
  out.push_back(hints::add_hint_cmd_owned(std::move(next), fmt::format("cd {} && zorv-wiki pkg lint", c.slug)));
  if (c.family()) {
    Hint family = hints::make_info_hint("FAMILY_NEXT_STEP",
                                        "the manifest carries an empty family.members stub: publish the pages, then "
                                        "link the children and pick the anchor");
    family = hints::add_hint_action(std::move(family), "wire the family once its pages exist");
    out.push_back(hints::add_hint_cmd_owned(
        std::move(family), fmt::format("zorv-wiki family add-child <owner>/{} <owner>/<child>  # then: family anchor "
                                       "<owner>/{} <owner>/<child>",
                                       c.slug, c.slug)));
  }
  // Apps also receive a SKILL.md, but only a package whose type is skill gets this hint.
  if (c.type == "skill") {
    Hint where = hints::make_info_hint(
        "APP_SKILL_LOCATION",
        fmt::format("'{}' is a STANDALONE skill package (its own wiki page). If you actually want a skill FOR an app "
                    "you're building, do NOT make a separate package -- put it in that app's repo as "
                    "skills/{}/SKILL.md and it ships with the app. Standalone skill packages are only for reusable, "
                    "cross-app skills (e.g. zorv/google).",
                    c.slug, c.slug));
    out.push_back(hints::add_hint_action(std::move(where),
                                         "app skill -> move it into <app>/skills/<name>/SKILL.md and delete this "
                                         "package; reusable cross-app skill -> keep this"));
  }
  return out;
}

}  // namespace

// Starts with PATH_MAX bytes and doubles the buffer for as long as getcwd reports ERANGE; any
// other error ends the search.
Result<std::filesystem::path> current_folder() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return system_error_now();
    buf.resize(buf.size() * 2);
  }
  // Cuts the string at its terminator. Without this the unused zero bytes would stay in the path,
  // and the slug joined later would come after them.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return std::filesystem::path(buf);
}


// Only names the files for the printed result, so it must be kept in step with the list
// cmd_pkg_init writes. With both switches on it gives six names, with both off three.
std::vector<std::string> scaffold_file_list(bool scripts, bool skill_file) {
  std::vector<std::string> files = {"package.json", "README.md", "docs/HERO.md"};
  if (scripts) {
    files.emplace_back("install.sh");
    files.emplace_back("uninstall.sh");
  }
  if (skill_file) files.emplace_back("SKILL.md");
  return files;
}

// Makes missing parent folders first; a bare file name has no parent and skips that step. With
// `replace` false, an existing file is an error and keeps its contents.
Result<void> write_file_creating_dirs(const std::filesystem::path& path, std::string_view bytes, bool replace) {
  if (path.has_parent_path()) ZW_TRY_VOID(make_folders(path.parent_path()));
  return replace ? replace_file(path, bytes) : create_exclusively(path, bytes);
}

Result<int> cmd_pkg_init(std::string_view slug, const std::optional<std::string>& type_,
                         const std::optional<std::string>& archetype, const std::optional<std::string>& title,
                         const std::optional<std::string>& kind, bool force) {
  // Comes before any look at the disk, so a refused argument leaves nothing behind.
  const Choice c = ZW_TRY(choose(slug, type_, archetype, title, kind));
  const std::filesystem::path target = ZW_TRY(current_folder().context("reading the current folder")) / c.slug;
  // A missing or empty folder is accepted without force.
  if (!force && folder_has_entries(target))
    return Error::format("{} already exists and is not empty. Re-run with --force to scaffold into it.",
                         platform::path_text(target));
  // The scaffold's own folder may be reached through a link; docs may not.
  ZW_TRY_VOID(check_folder_or_missing(target, true));
  // Both checks run before anything is made, so a refusal here leaves the folder unchanged.
  ZW_TRY_VOID(check_folder_or_missing(target / "docs", false));
  // The system's words alone ("File exists") would not say which path they are about.
  ZW_TRY_VOID(make_folders(target / "docs").context("creating {}", platform::path_text(target / "docs")));
  // Has to follow the creation, because it opens the folder and would fail on a missing one.
  ZW_TRY_VOID(check_real_folder(target / "docs").context("opening {}", platform::path_text(target / "docs")));

  struct File {
    const char* name;
    std::string bytes;
  };
  // All contents are ready before the first write; the manifest gets a final newline like the
  // other files.
  std::vector<File> files = {{"package.json", json::pretty(manifest(c)) + "\n"},
                             {"README.md", readme(c)},
                             {"docs/HERO.md", hero_text()}};
  if (c.scripts()) {
    files.push_back({"install.sh", install_script()});
    files.push_back({"uninstall.sh", uninstall_script()});
    files.push_back({"SKILL.md", skill_file(c)});
  }
  // Force decides how each file is written: without it, a file that appeared after the emptiness
  // test stops the run instead of being overwritten.
  for (const File& f : files)
    ZW_TRY_VOID(write_file_creating_dirs(target / f.name, f.bytes, force)
                    .context("writing {}", platform::path_text(target / f.name)));

  Json data = Json::object();
  data["created"] = platform::path_text(target);
  data["slug"] = c.slug;
  // Reports the normalized type, so hardware shows as "component" here.
  data["type"] = c.type;
  data["archetype"] = c.archetype ? Json(*c.archetype) : Json(nullptr);
  // One condition serves for both switches, because SKILL.md is written exactly when the two
  // scripts are.
  data["files"] = scaffold_file_list(c.scripts(), c.scripts());
  output::print_ok(std::move(data), init_hints(c));
  return 0;
}

}  // namespace zw::pkg
