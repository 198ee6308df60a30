#pragma once
// The program's own command-line engine: a grammar declared as data (commands, arguments,
// groups), one parse over the words, and a parse result read by argument id.
//
// Definitions hold string_views to constant text only, so building a command costs a few
// small vectors. Top-level commands may be declared lazily (name, about text and a builder):
// only the one a line chooses is built.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.h"

namespace zw::cli::args {

enum class ValueType : std::uint8_t {
  text,     // any valid UTF-8 text
  path,     // kept as bytes, never refused for its encoding
  whole,    // unsigned decimal, within [lo, hi]
  real,     // float text
  boolean,  // "true" or "false"
  choice,   // one of a fixed word list, matched exactly
};

enum class Action : std::uint8_t { set, set_true, version, help };

// One admitted word of a value enumeration.
struct PossibleValue {
  std::string_view name;
  std::string_view help;
};

class Arg {
 public:
  // A flag: takes no value, true when given.
  static Arg flag(std::string_view id, std::string_view long_name, std::string_view help);
  // An option taking one value per occurrence; its long name is `long_name`.
  static Arg option(std::string_view id, std::string_view long_name, std::string_view help);
  // A positional argument, taken in declaration order among the command's positionals.
  static Arg positional(std::string_view id, std::string_view help);

  Arg& named(std::string_view value_name);       // value name shown as <NAME>
  Arg& short_flag(char c);                       // visible one-letter form
  Arg& hidden_short_flag(char c);                // accepted, never shown
  Arg& required();
  Arg& conflicts(std::initializer_list<std::string_view> ids);
  Arg& needs(std::initializer_list<std::string_view> ids);            // requires
  Arg& required_unless(std::initializer_list<std::string_view> ids);  // unless any of them is given
  Arg& whole(std::uint64_t lo = 0, std::uint64_t hi = std::numeric_limits<std::uint64_t>::max());
  Arg& real();
  Arg& boolean();
  Arg& path();
  Arg& one_of(std::span<const PossibleValue> values);
  Arg& defaults_to(std::string_view text);  // parsed like a typed value when absent
  Arg& global();                            // also accepted below its command, at any depth
  Arg& repeatable();                        // may be given several times, one value each
  Arg& many();                              // one or more values (a positional list, or an option)
  Arg& trailing();                          // positional taking every remaining word, "-..." too
  Arg& hyphen_values();                     // values may begin with "-"
  // An option whose value may be left out: given bare (nothing follows, or an option does) it
  // holds `bare_text`.
  Arg& optional_value(std::string_view bare_text);
  // A secret (a token): its value may begin with "-", and no error text shows it.
  Arg& secret();
  Arg& hide();
  Arg& act(Action a);

  bool is_positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return action == Action::set; }

  std::string_view id;
  std::string_view long_name;
  char short_name = 0;
  char hidden_short = 0;
  std::string_view value_name;  // empty: the id in upper case
  std::string_view help;
  Action action = Action::set;
  ValueType type = ValueType::text;
  bool is_required = false;
  bool is_global = false;
  bool is_hidden = false;
  bool is_repeatable = false;
  bool is_many = false;
  bool is_trailing = false;
  bool hyphen_ok = false;
  bool is_secret = false;
  std::uint64_t lo = 0;
  std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();
  std::span<const PossibleValue> choices;
  std::optional<std::string_view> default_text;
  std::optional<std::string_view> bare_value;
  std::vector<std::string_view> requires_ids;
  std::vector<std::string_view> conflict_ids;
  std::vector<std::string_view> unless_ids;
};

// A named set of argument ids. `required`: one of them must be given; `multiple` false: at most one.
struct Group {
  std::string_view id;
  std::vector<std::string_view> members;
  bool required = false;
  bool multiple = true;
};

class Command;
using Builder = void (*)(Command&);

// A subcommand known by name and about text, built only when a line chooses it.
struct LazyCommand {
  std::string_view name;
  std::string_view about;
  std::string_view hidden_alias;
  Builder build = nullptr;
};

class Command {
 public:
  Command() = default;
  explicit Command(std::string_view name) : name(name) {}

  Command& about_text(std::string_view text);
  Command& arg(Arg a);
  Command& group(Group g);
  Command& subcommand(Command c);
  Command& lazy_subcommands(std::span<const LazyCommand> table);
  Command& alias(std::string_view word);         // visible alias
  Command& hidden_alias(std::string_view word);  // accepted, never shown
  Command& require_subcommand();
  Command& help_when_bare();
  // Takes every word after it unchecked (a command whose grammar is not built yet).
  Command& accept_any();
  // A word in the subcommand position that names none of them (`help` excepted) is taken as
  // the chosen subcommand's name, and every later word is kept raw, as accept_any keeps them.
  Command& allow_external_subcommands();
  // Once an argument of this command itself is on the line (global options aside), later words
  // are never taken for subcommand names.
  Command& args_exclude_subcommands();

  const Arg* find_arg(std::string_view id) const;
  bool has_subcommands() const { return !subcommands.empty() || !lazy.empty(); }

  std::string_view name;
  std::string_view about;
  std::vector<std::string_view> aliases;
  std::vector<std::string_view> hidden_aliases;
  std::vector<Arg> args;
  std::vector<Group> groups;
  std::vector<Command> subcommands;
  std::span<const LazyCommand> lazy;
  bool subcommand_required = false;
  bool bare_help = false;
  bool takes_anything = false;
  bool external_subcommands = false;
  bool args_exclude_subs = false;
};

// Where a value came from.
enum class Source : std::uint8_t { command_line, default_value };

struct Value {
  std::string text;  // the word as typed (a default: its text)
  std::uint64_t whole = 0;
  double real = 0;
  bool boolean = false;
  std::size_t choice = 0;  // index into the argument's possible values
};

struct ArgMatch {
  const Arg* arg = nullptr;
  Source source = Source::command_line;
  std::size_t occurrences = 0;
  std::size_t first_index = 0;  // position of the first occurrence among the words
  std::vector<Value> values;
};

// The parse result of one command level, read by argument id.
class Matches {
 public:
  Matches() = default;
  // Moving the root keeps its subcommand levels pointing at it.
  Matches(Matches&& other) noexcept;
  Matches& operator=(Matches&& other) noexcept;
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  // Readers: an absent flag is false; absent options are empty; lists may be empty.
  // A value of the wrong type is a grammar/reader disagreement and reads as absent.
  bool get_flag(std::string_view id) const;
  std::optional<std::string> get_text(std::string_view id) const;
  std::vector<std::string> get_texts(std::string_view id) const;
  std::optional<std::uint64_t> get_whole(std::string_view id) const;
  std::optional<double> get_real(std::string_view id) const;
  std::optional<bool> get_bool(std::string_view id) const;
  std::optional<std::size_t> get_choice(std::string_view id) const;
  // The reader forms that fail with the reader texts when the id holds no value.
  Result<std::string> required_text(std::string_view id) const;
  Result<std::uint64_t> required_whole(std::string_view id) const;

  // True when the id holds a value (given or defaulted).
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  std::optional<Source> source(std::string_view id) const;

  // The definition this level was parsed against (nullptr for a level built by hand).
  const Command* command() const { return cmd_; }

  // The chosen subcommand, if any.
  std::string_view subcommand_name() const { return sub_name_; }
  const Matches* subcommand() const { return sub_.get(); }
  // The words a command that accepts anything received.
  const std::vector<std::string>& raw_words() const { return raw_; }

  // Filled by the parser.
  const ArgMatch* find(std::string_view id) const;
  ArgMatch* find_local(std::string_view id);
  ArgMatch& add(const Arg& arg);

 private:
  friend class Parser;
  std::vector<ArgMatch> args_;
  const Matches* root_ = nullptr;  // the root level, where global options are kept
  const Command* cmd_ = nullptr;
  std::string sub_name_;
  std::unique_ptr<Matches> sub_;
  std::vector<std::string> raw_;
};

// A reader that is one definition with its grammar: each id must be declared by the level's
// command (or be a global option of the root) with the kind it is read as. Anything else is a
// programming fault, not a user error: "Mismatch between definition and access of" and the id
// go to standard error and the program aborts.
class StrictReader {
 public:
  explicit StrictReader(const Matches& matches) : m_(matches) {}

  bool flag(std::string_view id) const;                         // a flag
  std::optional<std::string> text(std::string_view id) const;   // one value (text, choice, defaulted)
  Result<std::string> required_text(std::string_view id) const;  // the same, present
  std::vector<std::string> texts(std::string_view id) const;    // a repeatable or many-valued argument
  std::optional<std::uint64_t> whole(std::string_view id) const;  // a whole number

 private:
  enum class Kind : std::uint8_t { flag, text, texts, whole };
  void check(std::string_view id, Kind kind) const;
  const Matches& m_;
};

// Why a parse ended without a result: an error (status 2, standard error), the parser's own
// help or version (status 0, standard output), or the help of a bare command (status 2,
// standard error). `text` is ready to print, ending with a line feed.
struct Exit {
  int status = 0;
  bool to_stdout = false;
  std::string text;
};

struct Parsed {
  Matches matches;
  // The chosen command at every level, from the root down (pointers into `tree`).
  std::vector<const Command*> path;
  std::shared_ptr<Command> tree;
  std::shared_ptr<Command> built;  // the lazily built top-level command, if one was chosen
};

using Outcome = std::variant<Parsed, Exit>;

// Parses `words` (the arguments after the program name) against `root`. `program` is the
// first process argument: only its file-name part is shown in usage lines. `version_text`
// is printed for an Action::version argument.
Outcome parse(Command root, std::string_view program, std::span<const std::string> words,
              std::string_view version_text);

// The text of a reader failure, framed like a parse error against `root`.
Exit reader_failure(const Command& root, std::string_view program, std::string_view what);

// The generated help and usage of `cmd`, reached through `path` (names from the root down).
std::string render_help(const Command& cmd, std::span<const std::string_view> path);

// The program name as usage lines show it: the file-name part of `argv0`.
std::string_view display_program_name(std::string_view argv0);

}  // namespace zw::cli::args
