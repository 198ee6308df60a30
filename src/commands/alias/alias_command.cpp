/*
 * Defines, lists and removes command aliases kept in the config file, and expands an alias at the
 * front of a command line. build_alias_command declares the grammar, read_alias_command turns the
 * matches into an AliasCommand, and run_alias_command loads or updates the config and prints the
 * outcome. Expansion is a separate path: expand_alias takes the raw argument list and replaces its
 * first word with the words of the stored text. It reports no errors; if the config cannot be
 * located or loaded, the arguments come back as they were.
 */
#include "commands/alias/alias_command.h"

#include <string>
#include <utility>

#include <fmt/core.h>

#include "args/messages.h"
#include "config/config.h"
#include "help/help.h"
#include "hints/hints.h"
#include "support/utf8.h"

namespace zw::alias {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

// Words that stay commands whatever the catalog says.
constexpr std::string_view kAlwaysReserved[] = {"help", "alias", "discussion"};

// Compares exactly, case included, against both name lists from the help catalog and the fixed
// words. It is consulted when an alias is set, not when one is expanded.
bool is_reserved(std::string_view name) {
  for (std::string_view n : help::pillar_names())
    if (n == name) return true;
  for (std::string_view n : help::meta_verb_names())
    if (n == name) return true;
  for (std::string_view n : kAlwaysReserved)
    if (n == name) return true;
  return false;
}

// Joins with single spaces and adds no quotes. The stored text is later cut at white space by
// split_expansion, so word limits inside an argument that holds a space are not kept.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace

void build_alias_command(Command& alias) {
  alias.require_subcommand().help_when_bare();

  Command set("set");
  set.about_text("Define an alias: `alias set <name> <expansion...>`");
  set.group({.id = "Set", .members = {"name", "expansion"}});
  set.arg(Arg::positional("name", "Alias name (the leading token that expands; reserved verb names are refused)")
              .named("NAME")
              .required());
  // Takes the rest of the line, words with a leading hyphen included, so `alias set pl pkg list
  // --json` stores `pkg list --json` as the expansion.
  set.arg(Arg::positional("expansion", "The command the alias expands to, e.g. pkg list")
              .named("EXPANSION")
              .required()
              .many()
              .trailing()
              .hyphen_values());
  alias.subcommand(std::move(set));

  Command list("list");
  list.about_text("List defined aliases");
  alias.subcommand(std::move(list));

  Command rm("rm");
  rm.about_text("Remove an alias");
  rm.group({.id = "Rm", .members = {"name"}});
  rm.arg(Arg::positional("name", "Alias name to remove").named("NAME").required());
  alias.subcommand(std::move(rm));
}

Result<AliasCommand> read_alias_command(const Matches& alias) {
  const Matches* sub = alias.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  std::string_view name = alias.subcommand_name();
  if (name == "list") return AliasCommand{List{}};
  if (name == "set" || name == "rm") {
    // `set` and `rm` both declare a positional with the id `name`, so one lookup serves the two
    // branches.
    auto n = sub->get_text("name");
    if (!n) return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), "name"));
    if (name == "rm") return AliasCommand{Rm{std::move(*n)}};
    return AliasCommand{Set{std::move(*n), sub->get_texts("expansion")}};
  }
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

// Supplies the process printer and the context's folders; the work is in the overload that takes
// both as parameters.
Result<int> run_alias_command(const AliasCommand& command, const commands::Context& context) {
  output::Printer printer = output::process_printer();
  ZW_TRY_VOID(run_alias_command(command, context.folders, printer));
  return 0;
}

Result<void> run_alias_command(const AliasCommand& command, const platform::KnownFolders& folders,
                               output::Printer& printer) {
  if (const auto* set = std::get_if<Set>(&command)) {
    // expand_alias leaves a line alone when its first word starts with a hyphen, so an alias with
    // such a name could not take effect. The empty test guards front().
    if (!set->name.empty() && set->name.front() == '-')
      return Error(std::string("alias name must not start with '-'"));
    if (is_reserved(set->name))
      return Error(fmt::format("'{}' is a built-in command; choose a different alias name", set->name));
    std::string expansion = join_words(set->expansion);
    // Comes after both name checks, so a refused name does not reach the config.
    std::filesystem::path path = ZW_TRY(config_path(folders));
    (void)ZW_TRY(update_config_at(path, [&](Config& c) -> Result<void> {
      alias_map_insert(c, set->name, expansion);
      return ok();
    }));
    Json data = Json::object();
    data["alias"] = set->name;
    data["expands_to"] = expansion;
    Hint hint = hints::make_info_hint("ALIAS_SET", fmt::format("'{}' now runs `{}`", set->name, expansion));
    hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki {}", set->name));
    printer.ok(std::move(data), {std::move(hint)});
    return ok();
  }

  std::filesystem::path path = ZW_TRY(config_path(folders));
  if (std::holds_alternative<List>(command)) {
    Config config = ZW_TRY(load_config_at(path));
    Json aliases = Json::object();
    // With no alias map in the config the output is still an object, `{"aliases": {}}`, and not
    // null.
    if (config.aliases)
      for (const auto& [name, expansion] : *config.aliases) aliases[name] = expansion;
    Json data = Json::object();
    data["aliases"] = std::move(aliases);
    printer.ok(std::move(data), {});
    return ok();
  }

  // `set` and `list` have returned by now. std::get throws on another alternative, so a new kind
  // of command has to be handled above this line.
  const Rm& rm = std::get<Rm>(command);
  auto no_such = [&] { return Error(fmt::format("no alias named '{}'", rm.name)); };
  // A name that is not there is refused before the lock is even taken, so nothing is created.
  Config current = ZW_TRY(load_config_at(path));
  if (!current.aliases || !current.aliases->contains(rm.name)) return no_such();
  (void)ZW_TRY(update_config_at(path, [&](Config& c) -> Result<void> {
    // Looked up again inside the update, because the file may have changed since it was loaded
    // above; erase returns 0 when the name is gone, and the same error is given.
    if (!c.aliases || c.aliases->erase(rm.name) == 0) return no_such();
    return ok();
  }));
  Json data = Json::object();
  data["removed"] = rm.name;
  printer.ok(std::move(data), {});
  return ok();
}

std::vector<std::string> split_expansion(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  // next_scalar moves `pos` past what it read, which is what ends the loop. Bytes that give no
  // scalar are copied into the current word unchanged. Runs of white space make no empty words: `
  // pkg   list ` gives `pkg` and `list`.
  while (pos < text.size()) {
    std::size_t start = pos;
    auto c = utf8::next_scalar(text, pos);
    if (c && utf8::is_white_space(*c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  // Stores the last word when the text does not end in white space.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::vector<std::string> expand_alias(std::vector<std::string> args) {
  return expand_alias(std::move(args), platform::KnownFolders{});
}

std::vector<std::string> expand_alias(std::vector<std::string> args, const platform::KnownFolders& folders) {
  // Options before the command word switch expansion off; the file is then not read at all.
  if (args.empty() || (!args.front().empty() && args.front().front() == '-')) return args;
  // From here on, a failed step returns the arguments untouched, so a broken config does not stop
  // ordinary commands.
  auto path = config_path(folders);
  if (!path) return args;
  auto config = load_config_at(*path);
  if (!config || !config->aliases) return args;
  // Looked up once, and the result is not expanded again; an alias `ls` that stands for `ls --all`
  // therefore cannot loop.
  auto found = config->aliases->find(args.front());
  if (found == config->aliases->end()) return args;
  std::vector<std::string> words = split_expansion(found->second);
  // A blank expansion leaves the line as typed; going on would drop the command word and put
  // nothing in its place.
  if (words.empty()) return args;
  // Skips the alias word and appends the remaining arguments: with `pl` set to `pkg list`, the
  // arguments `pl --json` become `pkg list --json`. `begin() + 1` is valid because an empty list
  // has already returned.
  words.insert(words.end(), std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
  return words;
}

}  // namespace zw::alias
