/*
 * Installs, removes and lists the bundled skills as folders holding a SKILL.md. run_skills_command
 * fills a SkillsEnvironment and run_skills picks the action, while installing takes its text from
 * a checkout found above the executable. Claude Code's folder is the one that counts: a failure
 * there ends the command, and listing looks only there. Codex's folder is a mirror whose failures
 * are ignored. Names pass select_bundled_skills before they are joined to a folder for installing
 * or removing.
 */
#include "commands/skills/skills_command.h"

#include <sys/stat.h>

#include <fmt/core.h>

#include "args/messages.h"
#include "core/agents/agent_paths.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "platform/atomic_write.h"
#include "platform/exe_path.h"
#include "platform/fd.h"
#include "platform/regular_file.h"
#include "platform/temp.h"
#include "support/utf8.h"

namespace zw::skills {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;
using std::filesystem::path;

namespace {

// Display text for the `dir` field only; the folder actually used comes from claude_skills_dir.
constexpr std::string_view kDirText = "~/.claude/skills";
constexpr std::string_view kSkillsPackage = "zorv/zorv-wiki-cli";
// The executable's folder and at most this many of its ancestors hold a checkout.
constexpr int kSourceFolders = 5;

// The agents' own path rule, under the command's long-standing message; the cause names HOME.
Result<path> in_home(Result<path> agent_path) {
  if (!agent_path) return std::move(agent_path).error().push_context("Could not determine home directory");
  return agent_path;
}

// stat follows links, so a link whose target is gone counts as absent, as does a path that cannot
// be examined.
bool exists_following_links(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// lstat looks at the entry itself, so remove_skills also finds a link whose target is gone.
bool exists_here(const path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

Json names_json(const std::vector<std::string>& names) {
  Json a = Json::array();
  for (const auto& n : names) a.push_back(n);
  return a;
}

std::string available_names() {
  std::string joined;
  for (std::string_view n : BUNDLED_SKILLS) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return joined;
}

// Prints the failure instead of returning an Error, so the caller has to supply the exit status
// itself.
void print_source_unavailable(std::string_view name, output::Printer& printer) {
  Hint hint = hints::make_error_hint(
      "SKILLS_SOURCE_UNAVAILABLE",
      fmt::format("`skills install` copies {} out of the zorv-wiki-cli checkout, and there is no checkout here", name));
  hint = hints::add_hint_action(
      std::move(hint), fmt::format("install the skills the supported way -- the {} package delivers them into ~/{}/",
                                   kSkillsPackage, ".claude/skills"));
  hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki pkg install {}", kSkillsPackage));
  Json data = Json::object();
  data["skill"] = std::string(name);
  data["package"] = std::string(kSkillsPackage);
  printer.error(std::move(data), {std::move(hint)});
}

// The folder is created first because the file is written inside it.
Result<void> write_skill(const path& folder, std::string_view text) {
  ZW_TRY_VOID(platform::create_folders(folder));
  return platform::write_file_atomic(folder / "SKILL.md", text);
}

Result<int> remove_skills(const std::vector<std::string>& given, const SkillsEnvironment& environment,
                          output::Printer& printer) {
  const path claude = ZW_TRY(claude_skills_dir(environment.folders));
  // Checks the whole list before anything is deleted: one unknown name fails the command with
  // every folder still in place.
  const std::vector<std::string> names = ZW_TRY(select_bundled_skills(given));
  auto codex = codex_skills_dir(environment);
  std::vector<std::string> removed;
  for (const std::string& name : names) {
    const path folder = claude / name;
    // Only what was really there is reported. A name given twice is listed once, since its folder
    // is gone by the second pass.
    if (exists_here(folder)) {
      // remove_tree unlinks a link in the skill's place and never enters it.
      ZW_TRY_VOID(platform::remove_tree(folder));
      removed.push_back(name);
    }
    // Runs even when Claude Code's folder had no such skill, so a leftover mirror goes too. The
    // result is dropped: a failure here neither stops the command nor shows in `removed`.
    if (codex) (void)platform::remove_tree(*codex / name);
  }
  Json data = Json::object();
  data["removed"] = names_json(removed);
  printer.ok(std::move(data), {});
  return 0;
}

// Lists every bundled skill, installed or not, and looks only at Claude Code's folder; a copy that
// exists only in the Codex mirror counts as not installed.
int list_skills(const SkillsEnvironment& environment, output::Printer& printer) {
  Json skills = Json::array();
  for (std::string_view name : BUNDLED_SKILLS) {
    Json entry = Json::object();
    entry["name"] = std::string(name);
    entry["installed"] = skill_is_installed(name, environment.folders);
    auto shown = installed_skill_path(name, environment.folders);
    // The key is always present, with null for a skill that is not installed.
    entry["path"] = shown ? Json(*shown) : Json(nullptr);
    skills.push_back(std::move(entry));
  }
  Json data = Json::object();
  data["skills"] = std::move(skills);
  data["dir"] = std::string(kDirText);
  printer.ok(std::move(data), {});
  return 0;
}

}  // namespace

void define_skills_commands(Command& skills) {
  Command install("install");
  install.about_text("Install skills (all, or specific names)");
  install.group(Group{.id = "Install", .members = {"names"}});
  // Not marked required, so the list may be empty; select_bundled_skills turns an empty list into
  // all bundled skills.
  install.arg(Arg::positional("names", "Skill names as `skills list` prints them; empty = all bundled skills")
                  .named("NAMES")
                  .many());
  skills.subcommand(std::move(install));

  Command remove("remove");
  remove.about_text("Remove installed skills (all, or specific names)");
  remove.group(Group{.id = "Remove", .members = {"names"}});
  remove.arg(Arg::positional("names", "Skill names as `skills list` prints them; empty = all installed")
                 .named("NAMES")
                 .many());
  skills.subcommand(std::move(remove));

  Command list("list");
  list.about_text("List available + installed skills");
  skills.subcommand(std::move(list));
}

// The names compared here must match those registered in define_skills_commands, as must the
// argument id "names".
Result<SkillsCommand> read_skills_command(const Matches& skills) {
  const Matches* sub = skills.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = skills.subcommand_name();
  if (name == "install") return SkillsCommand{Install{sub->get_texts("names")}};
  if (name == "remove") return SkillsCommand{Remove{sub->get_texts("names")}};
  if (name == "list") return SkillsCommand{List{}};
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

Result<std::vector<std::string>> select_bundled_skills(const std::vector<std::string>& names) {
  if (names.empty()) return std::vector<std::string>(BUNDLED_SKILLS.begin(), BUNDLED_SKILLS.end());
  for (const std::string& name : names) {
    bool known = false;
    for (std::string_view b : BUNDLED_SKILLS) known = known || name == b;
    // Stops at the first unknown name, so "publishing" followed by "x" yields an error about "x"
    // and no partial list.
    if (!known) return Error::format("unknown skill '{}'. Available: {}", name, available_names());
  }
  return names;
}

Result<path> claude_skills_dir(const platform::KnownFolders& folders) {
  return in_home(agents::claude_skills_dir(folders));
}

Result<path> codex_skills_dir(const SkillsEnvironment& environment) {
  return in_home(agents::codex_skills_dir(environment.env, environment.folders));
}

// Without a home folder the answer is simply no; the error from claude_skills_dir is not passed
// on.
bool skill_is_installed(std::string_view name, const platform::KnownFolders& folders) {
  auto dir = claude_skills_dir(folders);
  return dir && is_skill_folder(*dir / std::string(name));
}

std::optional<std::string> installed_skill_path(std::string_view name, const platform::KnownFolders& folders) {
  if (!skill_is_installed(name, folders)) return std::nullopt;
  // Dereferenced without a check because skill_is_installed is true only when claude_skills_dir
  // gave a folder for the same `folders`.
  return platform::path_text(*claude_skills_dir(folders) / std::string(name) / "SKILL.md");
}

// Walks upwards and returns the nearest match. For /a/b/c/d/e/f/tool it tries f, e, d, c and b,
// which makes five folders, and never reaches /a.
std::optional<path> find_skill_source(std::string_view name, const path& executable) {
  path folder = executable.parent_path();
  // A bare file name has an empty parent; joining to it would give a relative path and so search
  // the current folder.
  if (folder.empty()) return std::nullopt;
  for (int tried = 0; tried < kSourceFolders; ++tried) {
    path candidate = folder / "skills" / std::string(name) / "SKILL.md";
    if (exists_following_links(candidate)) return candidate;
    path parent = folder.parent_path();
    // An empty parent also ends the walk: for the relative path bin/tool the step above bin would
    // be the current folder.
    if (parent == folder || parent.empty()) return std::nullopt;  // the root has no parent
    folder = std::move(parent);
  }
  return std::nullopt;
}

// Keeps two cases apart: no executable path or no source gives an empty optional, which
// install_skills reports with a hint, while a source that was found but cannot be read is an
// Error.
Result<std::optional<std::string>> read_skill_source(std::string_view name, const SkillsEnvironment& environment) {
  auto exe = environment.executable_path ? environment.executable_path() : platform::executable_path();
  // Only the program's own checkout is trusted: the current folder is never tried.
  if (!exe) return std::optional<std::string>();
  auto source = find_skill_source(name, *exe);
  if (!source) return std::optional<std::string>();
  auto read = platform::read_regular_file_checked(*source);
  // An empty inner optional means there was no file to read, for instance because it vanished
  // after the search; it becomes ENOENT so that it takes the same error path as the other
  // failures.
  if (read && !*read) read = Error::from_errno(ENOENT);
  // Each test looks at `read` first, since an earlier step may have replaced it with an error;
  // dereferencing twice is valid only past that check.
  if (read && !utf8::is_valid(**read)) read = Error(std::string("the text is not valid UTF-8"));
  if (!read) return std::move(read).error().push_context(fmt::format("reading {}", platform::path_text(*source)));
  return std::move(*read);
}

Result<int> install_skills(const std::vector<std::string>& given, const SkillsEnvironment& environment,
                           output::Printer& printer) {
  const std::vector<std::string> names = ZW_TRY(select_bundled_skills(given));
  const path claude = ZW_TRY(claude_skills_dir(environment.folders));
  // Not unwrapped with ZW_TRY: if Codex's folder cannot be determined, the mirror is skipped and
  // the install goes on.
  auto codex = codex_skills_dir(environment);
  std::vector<std::string> installed;
  for (const std::string& name : names) {
    std::optional<std::string> text = ZW_TRY(read_skill_source(name, environment));
    // Ends at the first skill without a source. Skills written in earlier rounds stay on disk, but
    // the `installed` list is not printed.
    if (!text) {
      print_source_unavailable(name, printer);
      return 1;
    }
    // Through a temporary file, so an interrupted install never leaves a cut SKILL.md.
    ZW_TRY_VOID(write_skill(claude / name, *text));
    // Written only after the main copy succeeded; a failed mirror is ignored and the skill still
    // counts as installed.
    if (codex) (void)write_skill(*codex / name, *text);
    installed.push_back(name);
  }
  Json data = Json::object();
  data["installed"] = names_json(installed);
  data["dir"] = std::string(kDirText);
  printer.ok(std::move(data), {});
  return 0;
}

Result<int> run_skills(const SkillsCommand& command, const SkillsEnvironment& environment,
                       output::Printer& printer) {
  if (const auto* install = std::get_if<Install>(&command)) return install_skills(install->names, environment, printer);
  if (const auto* remove = std::get_if<Remove>(&command)) return remove_skills(remove->names, environment, printer);
  // Reached for List, the one alternative left. A new alternative would also be treated as a
  // listing unless it gets its own test above.
  return list_skills(environment, printer);
}

Result<int> run_skills_command(const SkillsCommand& command, const commands::Context& context) {
  output::Printer printer = output::process_printer();
  // `executable_path` stays empty, which makes read_skill_source ask the platform for the running
  // program's path.
  SkillsEnvironment environment;
  environment.folders = context.folders;
  return run_skills(command, environment, printer);
}

}  // namespace zw::skills
