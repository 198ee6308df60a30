/*
 * Parses command lines for a tree of commands, and renders the help and error texts that go with
 * it. Chained builder calls describe the arguments and commands. A Parser then walks the words
 * once, opening a level for each subcommand it meets, fills in defaults, and checks every level
 * from the root down. The outcome is either an Exit carrying a finished text or a Parsed whose
 * matches point into the command tree, which is why the tree travels with them. Handlers read
 * values through Matches, or through StrictReader, which stops the program when a read does not
 * fit the argument's definition.
 */
#include "args/args.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "args/messages.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::cli::args {

// ---- definitions -------------------------------------------------------------------------

Arg Arg::flag(std::string_view id, std::string_view long_name, std::string_view help) {
  Arg a;
  a.id = id;
  a.long_name = long_name;
  a.help = help;
  a.action = Action::set_true;
  return a;
}

Arg Arg::option(std::string_view id, std::string_view long_name, std::string_view help) {
  Arg a;
  a.id = id;
  a.long_name = long_name;
  a.help = help;
  return a;
}

Arg Arg::positional(std::string_view id, std::string_view help) {
  Arg a;
  a.id = id;
  a.help = help;
  return a;
}

Arg& Arg::named(std::string_view v) { value_name = v; return *this; }
Arg& Arg::short_flag(char c) { short_name = c; return *this; }
Arg& Arg::hidden_short_flag(char c) { hidden_short = c; return *this; }
Arg& Arg::required() { is_required = true; return *this; }
// Adds to the list, so several calls add up. Declaring the conflict on one of two arguments of the
// same command is enough, because validate looks at both lists.
Arg& Arg::conflicts(std::initializer_list<std::string_view> ids) {
  conflict_ids.insert(conflict_ids.end(), ids);
  return *this;
}
// Applies when this argument is itself on the command line. validate looks for each id in the same
// command first and then at the root, so a global option can be named here.
Arg& Arg::needs(std::initializer_list<std::string_view> ids) {
  requires_ids.insert(requires_ids.end(), ids);
  return *this;
}
// Makes the argument required when none of these ids was typed. An id that only has its default
// does not count as typed.
Arg& Arg::required_unless(std::initializer_list<std::string_view> ids) {
  unless_ids.insert(unless_ids.end(), ids);
  return *this;
}
// Both ends belong to the range: whole(1, 100) accepts 1 and 100, and convert refuses 0 and 101.
Arg& Arg::whole(std::uint64_t l, std::uint64_t h) {
  type = ValueType::whole;
  lo = l;
  hi = h;
  return *this;
}
Arg& Arg::real() { type = ValueType::real; return *this; }
Arg& Arg::boolean() { type = ValueType::boolean; return *this; }
Arg& Arg::path() { type = ValueType::path; return *this; }
// The match keeps the typed word and also its index in values, so the order of the table is what
// get_choice reports and a reader of that index depends on it.
Arg& Arg::one_of(std::span<const PossibleValue> values) {
  type = ValueType::choice;
  choices = values;
  return *this;
}
// The text goes through convert like a typed word, but only after all words are read, so it must
// be valid for the type set on this argument.
Arg& Arg::defaults_to(std::string_view text) { default_text = text; return *this; }
// Takes effect on arguments of the root command: the parser then accepts them at deeper levels too
// and stores the match at the root.
Arg& Arg::global() { is_global = true; return *this; }
// Lets the option be given again, one value each time: "--tag a --tag b". Without it, the second
// use is an error.
Arg& Arg::repeatable() { is_repeatable = true; return *this; }
// Lets one use take several words: "--ids a b c" gives three values. On a positional, it keeps the
// slot open for all later words.
Arg& Arg::many() { is_many = true; return *this; }
// The three settings work together: hyphen_ok lets the first word begin with "-" if it is no known
// option, is_many keeps the slot open, and is_trailing makes run hand over every word after the
// first without looking for options.
Arg& Arg::trailing() {
  is_trailing = true;
  is_many = true;
  hyphen_ok = true;
  return *this;
}
Arg& Arg::hyphen_values() { hyphen_ok = true; return *this; }
// Gives the value used when the option stands bare, at the end of the line or before another
// option. A following word that can be a value is still taken as one, so a bare use before a
// positional needs another option or "--" between them.
Arg& Arg::optional_value(std::string_view bare_text) { bare_value = bare_text; return *this; }
// A secret may well begin with "-", hence hyphen_ok. The parser still tests such a word with
// reads_as_option before taking it.
Arg& Arg::secret() {
  is_secret = true;
  hyphen_ok = true;
  return *this;
}
// The argument is still parsed as usual; it is left out of usage lines, help and spelling
// suggestions.
Arg& Arg::hide() { is_hidden = true; return *this; }
Arg& Arg::act(Action a) { action = a; return *this; }

Command& Command::about_text(std::string_view text) { about = text; return *this; }
Command& Command::arg(Arg a) { args.push_back(std::move(a)); return *this; }
Command& Command::group(Group g) { groups.push_back(std::move(g)); return *this; }
Command& Command::subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }
Command& Command::lazy_subcommands(std::span<const LazyCommand> table) { lazy = table; return *this; }
Command& Command::alias(std::string_view word) { aliases.push_back(word); return *this; }
// find_subcommand accepts the word, while help and the suggestions for a mistyped command leave it
// out.
Command& Command::hidden_alias(std::string_view word) { hidden_aliases.push_back(word); return *this; }
Command& Command::require_subcommand() { subcommand_required = true; return *this; }
// Has an effect only together with require_subcommand: a command typed with nothing after it then
// shows its help instead of the short error.
Command& Command::help_when_bare() { bare_help = true; return *this; }
Command& Command::accept_any() { takes_anything = true; return *this; }
// Once one of the command's own arguments is typed, later words are no longer tried as subcommands
// and go to its positionals.
Command& Command::args_exclude_subcommands() { args_exclude_subs = true; return *this; }
Command& Command::allow_external_subcommands() { external_subcommands = true; return *this; }

// The pointer leads into args, and matches keep such pointers, so a command must be complete
// before it is parsed and unchanged afterwards.
const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

// ---- matches ---------------------------------------------------------------------------

Matches::Matches(Matches&& other) noexcept { *this = std::move(other); }

// Deeper levels hold the address of the root matches to find global options. When the root itself
// moves, as when run returns its result, that address changes, so the chain of sublevels is
// pointed at the new place. A level with a root of its own keeps the pointer it had.
Matches& Matches::operator=(Matches&& other) noexcept {
  args_ = std::move(other.args_);
  root_ = other.root_;
  cmd_ = other.cmd_;
  sub_name_ = std::move(other.sub_name_);
  sub_ = std::move(other.sub_);
  raw_ = std::move(other.raw_);
  if (root_ == nullptr)
    for (Matches* s = sub_.get(); s != nullptr; s = s->sub_.get()) s->root_ = this;
  return *this;
}

// The level's own match wins; only then is the root asked, and only a global option is accepted
// from there. A root argument that is not global therefore stays invisible to a subcommand's
// handler.
const ArgMatch* Matches::find(std::string_view id) const {
  for (const ArgMatch& m : args_)
    if (m.arg->id == id) return &m;
  if (root_ != nullptr) {
    const ArgMatch* g = root_->find(id);
    if (g != nullptr && g->arg->is_global) return g;
  }
  return nullptr;
}

ArgMatch* Matches::find_local(std::string_view id) {
  for (ArgMatch& m : args_)
    if (m.arg->id == id) return &m;
  return nullptr;
}

// The match points at the definition instead of copying it, so the Command must outlive the
// matches. Use the returned reference before adding another match, which may move the earlier
// ones.
ArgMatch& Matches::add(const Arg& arg) {
  args_.push_back(ArgMatch{});
  args_.back().arg = &arg;
  return args_.back();
}

// An absent flag reads as false, so the caller cannot tell it from one never defined;
// StrictReader::flag catches the latter.
bool Matches::get_flag(std::string_view id) const {
  const ArgMatch* m = find(id);
  return m != nullptr && !m->values.empty() && m->values.front().boolean;
}

// Gives the first value only, which may be the default; source tells the two apart. Arguments with
// several values need get_texts.
std::optional<std::string> Matches::get_text(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (m == nullptr || m->values.empty()) return std::nullopt;
  return m->values.front().text;
}

std::vector<std::string> Matches::get_texts(std::string_view id) const {
  std::vector<std::string> out;
  if (const ArgMatch* m = find(id)) {
    out.reserve(m->values.size());
    for (const Value& v : m->values) out.push_back(v.text);
  }
  return out;
}

// The type is checked because convert fills the number only for whole arguments; any other type
// gives nothing here instead of a meaningless number.
std::optional<std::uint64_t> Matches::get_whole(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (m == nullptr || m->values.empty() || m->arg->type != ValueType::whole) return std::nullopt;
  return m->values.front().whole;
}

std::optional<double> Matches::get_real(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (m == nullptr || m->values.empty() || m->arg->type != ValueType::real) return std::nullopt;
  return m->values.front().real;
}

std::optional<bool> Matches::get_bool(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (m == nullptr || m->values.empty() || m->arg->type != ValueType::boolean) return std::nullopt;
  return m->values.front().boolean;
}

// Gives the index in the table passed to one_of, not the word; get_text gives the word.
std::optional<std::size_t> Matches::get_choice(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (m == nullptr || m->values.empty() || m->arg->type != ValueType::choice) return std::nullopt;
  return m->values.front().choice;
}

Result<std::string> Matches::required_text(std::string_view id) const {
  auto v = get_text(id);
  if (!v) return Error(fmt::format(fmt::runtime(text::kReaderMissing), id));
  return std::move(*v);
}

Result<std::uint64_t> Matches::required_whole(std::string_view id) const {
  auto v = get_whole(id);
  if (!v) return Error(fmt::format(fmt::runtime(text::kReaderMissing), id));
  return *v;
}

// Compares the read with the argument's definition, not with what was typed, so a handler that
// asks for a wrong id or kind is stopped the first time the read runs, even when the user left the
// argument out.
void StrictReader::check(std::string_view id, Kind kind) const {
  const Command* cmd = m_.command();
  const Arg* a = cmd != nullptr ? cmd->find_arg(id) : nullptr;
  if (a == nullptr && cmd != nullptr)
    if (const ArgMatch* g = m_.find(id); g != nullptr && g->arg->is_global) a = g->arg;
  std::string_view why;
  if (a == nullptr) {
    why = "no such argument";
  } else {
    const bool list = a->is_repeatable || a->is_many;
    switch (kind) {
      case Kind::flag:
        if (a->action != Action::set_true) why = "read as a flag";
        break;
      case Kind::text:
        // Path and choice arguments pass as text, since convert keeps the typed word for every
        // type. Numbers and booleans have getters of their own, and a list is refused because
        // get_text would drop all but its first value.
        if (a->action != Action::set || list || a->type == ValueType::whole || a->type == ValueType::real ||
            a->type == ValueType::boolean)
          why = "read as one text";
        break;
      case Kind::texts:
        if (a->action != Action::set || !list) why = "read as a list";
        break;
      case Kind::whole:
        if (a->action != Action::set || list || a->type != ValueType::whole) why = "read as a whole number";
        break;
    }
  }
  if (why.empty()) return;
  const std::string line = fmt::format(fmt::runtime(text::kReaderMismatch), id, why) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed by hand, since abort is not bound to write out buffered output.
  std::fflush(stderr);
  std::abort();
}

bool StrictReader::flag(std::string_view id) const {
  check(id, Kind::flag);
  return m_.get_flag(id);
}

std::optional<std::string> StrictReader::text(std::string_view id) const {
  check(id, Kind::text);
  return m_.get_text(id);
}

Result<std::string> StrictReader::required_text(std::string_view id) const {
  check(id, Kind::text);
  return m_.required_text(id);
}

std::vector<std::string> StrictReader::texts(std::string_view id) const {
  check(id, Kind::texts);
  return m_.get_texts(id);
}

std::optional<std::uint64_t> StrictReader::whole(std::string_view id) const {
  check(id, Kind::whole);
  return m_.get_whole(id);
}

std::optional<Source> Matches::source(std::string_view id) const {
  const ArgMatch* m = find(id);
  if (m == nullptr) return std::nullopt;
  return m->source;
}

// ---- display ---------------------------------------------------------------------------

namespace {

// Changes ASCII letters only and leaves the rest as it is, so the id "page" shows as PAGE whatever
// the locale.
std::string upper_id(std::string_view id) {
  std::string out(id);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::string value_name_of(const Arg& a) {
  return a.value_name.empty() ? upper_id(a.id) : std::string(a.value_name);
}

// The argument as errors name it: "--limit <LIMIT>", "--json", "<MPN>", "<ZPN>...".
std::string display(const Arg& a) {
  if (a.is_positional()) {
    std::string s = "<" + value_name_of(a) + ">";
    if (a.is_many) s += "...";
    return s;
  }
  std::string s = a.long_name.empty() ? std::string("-") + a.short_name : "--" + std::string(a.long_name);
  if (a.takes_value()) {
    s += a.bare_value ? " [<" + value_name_of(a) + ">]" : " <" + value_name_of(a) + ">";
    if (a.is_many) s += "...";
  }
  return s;
}

std::string lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

// Lets "-5" and "-.5" follow an option as its value. Only the first character after the dash is
// looked at, so "-5x" passes too and is left for convert to refuse.
bool looks_negative_number(std::string_view w) {
  return w.size() > 1 && w[0] == '-' && ((w[1] >= '0' && w[1] <= '9') || w[1] == '.');
}

// A word that reads as an option rather than a value.
bool looks_like_option(std::string_view w) {
  return w.size() > 1 && w[0] == '-' && !looks_negative_number(w);
}

// Allows half the typed length in edits, but at least 2: a word of 4 characters allows 2, one of
// 10 allows 5. Only a smaller distance replaces the best so far, so among equals the first
// candidate wins. The result is a view of the candidate, so what it points to must outlive the
// call, though the list itself need not.
std::optional<std::string_view> similar(std::string_view typed, std::span<const std::string_view> candidates) {
  const std::size_t len = utf8::char_count(typed);
  const std::size_t limit = std::max<std::size_t>(2, len / 2);
  std::optional<std::string_view> best;
  std::size_t best_d = limit + 1;
  for (std::string_view c : candidates) {
    const std::size_t d = levenshtein(typed, c);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

std::string choice_list(const Arg& a) {
  std::string out;
  for (std::size_t i = 0; i < a.choices.size(); ++i) {
    if (i) out += ", ";
    out += a.choices[i].name;
  }
  return out;
}

std::string command_path(std::span<const std::string_view> path) { return join(path, " "); }

// Counts positionals in the order they were added, hidden ones included, so that order decides
// which word goes where. Null means every slot is filled.
const Arg* positional_at(const Command& cmd, std::size_t index) {
  std::size_t n = 0;
  for (const Arg& a : cmd.args)
    if (a.is_positional()) {
      if (n == index) return &a;
      ++n;
    }
  return nullptr;
}

struct HelpRow {
  std::string left;
  std::string right;
};

// Widths are counted in characters, not bytes, so non-ASCII names still line up. With no rows the
// heading is left out as well.
void append_rows(std::string& out, std::string_view heading, const std::vector<HelpRow>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const HelpRow& r : rows) width = std::max(width, utf8::char_count(r.left));
  out += "\n";
  out += heading;
  out += "\n";
  for (const HelpRow& r : rows) {
    std::string line = "  " + utf8::pad_right(r.left, width);
    if (!r.right.empty()) line += "  " + r.right;
    out += line;
    out += "\n";
  }
}

std::string arg_help(const Arg& a) {
  std::string s(a.help);
  auto add = [&s](std::string note) {
    if (!s.empty()) s += " ";
    s += note;
  };
  // Flags and the help and version actions get no default note, even when a default text is set.
  if (a.default_text && a.action == Action::set)
    add(fmt::format(fmt::runtime(text::kDefaultNote), *a.default_text));
  if (a.type == ValueType::choice) add(fmt::format(fmt::runtime(text::kPossibleNote), choice_list(a)));
  return s;
}

}  // namespace

// Keeps what follows the last slash: "/usr/local/bin/zw" shows as "zw". The result is a view into
// argv0 or a literal, so argv0 must stay alive while the name is used.
std::string_view display_program_name(std::string_view argv0) {
  if (argv0.empty()) return "zorv-wiki";
  const auto slash = argv0.find_last_of('/');
  return slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
}

namespace {

// Global options of the root, as they show in every command's help.
std::vector<const Arg*> visible_options(const Command& cmd, const Command* root) {
  std::vector<const Arg*> out;
  for (const Arg& a : cmd.args)
    if (!a.is_positional() && !a.is_hidden) out.push_back(&a);
  if (root != nullptr && root != &cmd)
    for (const Arg& a : root->args)
      if (a.is_global && !a.is_hidden && cmd.find_arg(a.id) == nullptr) {
        // The command's own options come first and hide a global with the same id or the same long
        // name, just as find_long prefers the command's own argument when parsing.
        bool shadowed = false;
        for (const Arg* b : out) shadowed = shadowed || b->long_name == a.long_name;
        if (!shadowed) out.push_back(&a);
      }
  return out;
}

// Builds the line from the definitions: a required positional shows as <NAME>, an optional one as
// [NAME], with "..." when it takes many. Options are summed up as [OPTIONS], and only if at least
// one visible one exists.
std::string usage_of(const Command& cmd, std::span<const std::string_view> path, const Command* root) {
  std::string s = command_path(path);
  if (cmd.takes_anything) return s + " [ARGS]...";
  if (!visible_options(cmd, root).empty()) s += " [OPTIONS]";
  for (const Arg& a : cmd.args) {
    if (!a.is_positional() || a.is_hidden) continue;
    const std::string v = value_name_of(a);
    const bool req = a.is_required;
    s += req ? " <" + v + ">" : " [" + v + "]";
    if (a.is_many) s += "...";
  }
  if (cmd.has_subcommands()) s += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return s;
}

std::string help_of(const Command& cmd, std::span<const std::string_view> path, const Command* root) {
  std::string out;
  if (!cmd.about.empty()) {
    out += cmd.about;
    out += "\n\n";
  }
  out += text::kUsage;
  out += " ";
  out += usage_of(cmd, path, root);
  out += "\n";

  std::vector<HelpRow> commands;
  for (const Command& c : cmd.subcommands) {
    std::string left(c.name);
    if (!c.aliases.empty()) left += ", " + join(c.aliases, ", ");
    commands.push_back({left, std::string(c.about)});
  }
  // The table already holds name and text, so listing these commands does not build them.
  for (const LazyCommand& c : cmd.lazy) commands.push_back({std::string(c.name), std::string(c.about)});
  if (!commands.empty()) commands.push_back({"help", std::string(text::kHelpCommandHelp)});
  append_rows(out, text::kCommandsHeading, commands);

  std::vector<HelpRow> positionals;
  for (const Arg& a : cmd.args)
    if (a.is_positional() && !a.is_hidden) positionals.push_back({display(a), arg_help(a)});
  append_rows(out, text::kArgumentsHeading, positionals);

  std::vector<HelpRow> options;
  for (const Arg* a : visible_options(cmd, root)) {
    // The four spaces take the place of "-x, ", so long names start in the same column with or
    // without a short form.
    std::string left = a->short_name ? std::string("-") + a->short_name + ", " : std::string("    ");
    left += display(*a);
    options.push_back({left, arg_help(*a)});
  }
  options.push_back({"-h, --help", std::string(text::kHelpFlagHelp)});
  append_rows(out, text::kOptionsHeading, options);
  return out;
}

std::string frame_error(std::string_view what, std::string_view usage) {
  std::string out(text::kErrorPrefix);
  out += what;
  out += "\n\n";
  out += text::kUsage;
  out += " ";
  out += usage;
  out += "\n\n";
  out += text::kMoreInformation;
  out += "\n";
  return out;
}

}  // namespace

// Without a root the global options are not listed, unless cmd defines them itself.
std::string render_help(const Command& cmd, std::span<const std::string_view> path) {
  return help_of(cmd, path, nullptr);
}

// Gives a failure found outside the parser the same frame and exit value 2 as a parse error. The
// usage line is the root's, since no level is known here.
Exit reader_failure(const Command& root, std::string_view program, std::string_view what) {
  const std::string_view path[] = {display_program_name(program)};
  return Exit{2, false, frame_error(what, usage_of(root, path, &root))};
}

// ---- the parser ------------------------------------------------------------------------

namespace {

// The level an external subcommand opens: it keeps every later word.
const Command& external_command() {
  // Static, so the pointer that ends up in Parsed::path stays valid after the parser is gone.
  static const Command external = [] {
    Command c;
    c.accept_any();
    return c;
  }();
  return external;
}

}  // namespace

// Holds the state of one parse: the words, the open levels from the root to the current
// subcommand, and their names for usage lines. It serves a single run, because levels, names and
// the built command are never reset.
class Parser {
 public:
  Parser(std::string_view program, std::span<const std::string> words, std::string_view version)
      : words_(words), version_(version) {
    names_.push_back(display_program_name(program));
  }

  Outcome run(Command root);

 private:
  // One open command and the matches being filled for it. The matches are owned by the Parsed
  // result or by their parent level, so the pointer stays good when the vector of levels grows.
  struct Level {
    const Command* cmd;
    Matches* matches;
    // Words read while this level was on top, option values included. validate uses zero to
    // recognise a command typed with nothing after it.
    std::size_t consumed = 0;
    // Index of the positional that takes the next plain word. It stays put on one that takes many.
    std::size_t next_positional = 0;
    bool trailing_started = false;
  };

  // Every failure ends the parse with its text.
  struct Fail {
    Exit exit;
  };

  Level& top() { return levels_.back(); }
  std::string usage() const { return usage_of(*levels_.back().cmd, names_, root_); }
  Exit error(std::string what) const { return Exit{2, false, frame_error(what, usage())}; }
  // The tip is added to the message before framing, so it stands above the usage line. Without a
  // word, this is a plain error.
  Exit error_with_tip(std::string what, std::string_view kind, std::optional<std::string_view> word) const {
    if (word) what += "\n" + fmt::format(fmt::runtime(text::kTip), kind, *word);
    return error(std::move(what));
  }

  const Arg* find_long(std::string_view name, bool& global) const;
  const Arg* find_short(char c, bool& global) const;
  // A secret's value may begin with "-", but the help forms and the long options known here stay
  // options, in a positional slot and after an option alike: a typo must not become the secret.
  bool reads_as_option(std::string_view word) const;
  const Command* find_subcommand(const Command& cmd, std::string_view word);
  // For a command whose own arguments exclude its subcommands: one of them is on the line.
  static bool own_args_given(const Level& lv) {
    if (!lv.cmd->args_exclude_subs) return false;
    for (const ArgMatch& a : lv.matches->args_)
      if (a.arg != nullptr && !a.arg->is_global && a.source == Source::command_line) return true;
    return false;
  }
  std::optional<Exit> apply(const Arg& arg, bool global, std::optional<std::string_view> inline_value,
                            std::size_t& i);
  std::optional<Exit> add_value(const Arg& arg, ArgMatch& m, std::string_view word);
  std::optional<Exit> positional(std::string_view word, std::size_t index);
  std::optional<Exit> help_command(std::size_t& i);
  std::optional<Exit> validate(const Level& level, std::size_t depth);
  std::optional<std::string> convert(const Arg& arg, std::string_view word, Value& out,
                                     std::optional<std::string_view>& tip) const;
  std::optional<std::string_view> similar_option(std::string_view name) const;

  std::span<const std::string> words_;
  std::string_view version_;
  // One name per open level, the program first; validate cuts it at a level's depth to show that
  // level's usage line.
  std::vector<std::string_view> names_;
  std::vector<Level> levels_;
  const Command* root_ = nullptr;
  // Keeps a lazily built command alive while levels and matches point into it; run hands it over
  // to the result for the same reason.
  std::shared_ptr<Command> built_;
  // Holds the suggested option with its dashes, because the tip is passed on as a view and needs a
  // string that outlives the lambda building it.
  std::string tip_storage_;
};

// The current command is searched before the root's globals, so a command can redefine a global
// name. The out parameter tells apply to store the match at the root.
const Arg* Parser::find_long(std::string_view name, bool& global) const {
  const Command& cmd = *levels_.back().cmd;
  global = false;
  for (const Arg& a : cmd.args)
    if (!a.is_positional() && !a.long_name.empty() && a.long_name == name) return &a;
  if (&cmd != root_)
    for (const Arg& a : root_->args)
      if (a.is_global && a.long_name == name) {
        global = true;
        return &a;
      }
  return nullptr;
}

bool Parser::reads_as_option(std::string_view word) const {
  if (word == "-h" || word == "--help") return true;
  // Only the name before "=" is looked up, so "--limit=5" reads as an option when --limit is
  // known, while an unknown "--abc=5" may be a secret.
  if (!word.starts_with("--")) return false;
  std::string_view body = word.substr(2);
  body = body.substr(0, body.find('='));
  bool global = false;
  return find_long(body, global) != nullptr;
}

const Arg* Parser::find_short(char c, bool& global) const {
  const Command& cmd = *levels_.back().cmd;
  global = false;
  for (const Arg& a : cmd.args)
    if (!a.is_positional() && (a.short_name == c || a.hidden_short == c)) return &a;
  if (&cmd != root_)
    for (const Arg& a : root_->args)
      if (a.is_global && (a.short_name == c || a.hidden_short == c)) {
        global = true;
        return &a;
      }
  return nullptr;
}

// Commands already in the tree are tried before the lazy table. A lazy hit is built on the spot,
// so only a command that is named pays for its definition, and the returned pointer leads into
// built_.
const Command* Parser::find_subcommand(const Command& cmd, std::string_view word) {
  for (const Command& c : cmd.subcommands) {
    if (c.name == word) return &c;
    for (std::string_view a : c.aliases)
      if (a == word) return &c;
    for (std::string_view a : c.hidden_aliases)
      if (a == word) return &c;
  }
  for (const LazyCommand& l : cmd.lazy)
    if (l.name == word || (!l.hidden_alias.empty() && l.hidden_alias == word)) {
      built_ = std::make_shared<Command>(l.name);
      built_->about_text(l.about);
      if (!l.hidden_alias.empty()) built_->hidden_alias(l.hidden_alias);
      if (l.build != nullptr) l.build(*built_);
      return built_.get();
    }
  return nullptr;
}

std::optional<std::string_view> Parser::similar_option(std::string_view name) const {
  std::vector<std::string_view> names;
  for (const Arg& a : levels_.back().cmd->args)
    if (!a.is_positional() && !a.is_hidden && !a.long_name.empty()) names.push_back(a.long_name);
  if (levels_.back().cmd != root_)
    for (const Arg& a : root_->args)
      if (a.is_global && !a.is_hidden) names.push_back(a.long_name);
  names.push_back("help");
  return similar(name, names);
}

// Returns the error text, or nothing when the word was accepted, so an empty result means success.
// The word itself is stored first, which lets text getters work for every type.
std::optional<std::string> Parser::convert(const Arg& arg, std::string_view word, Value& out,
                                           std::optional<std::string_view>& tip) const {
  out.text = std::string(word);
  const auto invalid = [&](std::string_view reason) {
    // The word is left out of this message so that a mistyped secret is not repeated on the
    // screen.
    if (arg.is_secret) return fmt::format(fmt::runtime(text::kInvalidSecretValue), display(arg)) + ": " + std::string(reason);
    return fmt::format(fmt::runtime(text::kInvalidValue), lossy(word), display(arg)) + ": " + std::string(reason);
  };
  switch (arg.type) {
    // File names on POSIX systems can hold bytes that are not UTF-8, so a path is taken as it is.
    case ValueType::path:
      return std::nullopt;
    case ValueType::text:
      if (!utf8::is_valid(word)) return invalid(text::kNotUtf8);
      return std::nullopt;
    case ValueType::whole: {
      auto v = numbers::parse_whole(word);
      if (!v) return invalid(v.error() == numbers::ParseError::too_large ? text::kTooLarge : text::kNotWhole);
      if (*v < arg.lo || *v > arg.hi)
        return invalid(fmt::format(fmt::runtime(text::kOutOfRange), *v, arg.lo, arg.hi));
      out.whole = *v;
      return std::nullopt;
    }
    case ValueType::real: {
      auto v = numbers::parse_float(word);
      if (!v) return invalid(text::kNotNumber);
      out.real = *v;
      return std::nullopt;
    }
    case ValueType::boolean:
      if (word == "true") out.boolean = true;
      else if (word == "false") out.boolean = false;
      else return invalid(text::kNotBool);
      return std::nullopt;
    case ValueType::choice: {
      for (std::size_t i = 0; i < arg.choices.size(); ++i)
        if (arg.choices[i].name == word) {
          out.choice = i;
          return std::nullopt;
        }
      std::vector<std::string_view> names;
      for (const PossibleValue& p : arg.choices) names.push_back(p.name);
      // Passing a temporary to similar is fine: the tip points at one of the choice names, not at
      // the typed word.
      tip = similar(lossy(word), names);
      return fmt::format(fmt::runtime(text::kInvalidValue), lossy(word), display(arg)) + "\n" +
             fmt::format(fmt::runtime(text::kPossibleValues), choice_list(arg));
    }
  }
  return std::nullopt;
}

std::optional<Exit> Parser::add_value(const Arg& arg, ArgMatch& m, std::string_view word) {
  Value v;
  std::optional<std::string_view> tip;
  if (auto what = convert(arg, word, v, tip)) return error_with_tip(std::move(*what), text::kKindValue, tip);
  m.values.push_back(std::move(v));
  return std::nullopt;
}

// Records one use of an option. i is the index of the option word and is moved past each value
// taken from the following words, so that run does not read them again.
std::optional<Exit> Parser::apply(const Arg& arg, bool global, std::optional<std::string_view> inline_value,
                                  std::size_t& i) {
  switch (arg.action) {
    case Action::version:
      // Ends the parse at once, before defaults and validation, so missing arguments do not stand
      // in the way of the version or the help. An error in an earlier word is still reported
      // first.
      return Exit{0, true, std::string(version_) + "\n"};
    case Action::help:
      return Exit{0, true, help_of(*top().cmd, names_, root_)};
    case Action::set_true:
    case Action::set:
      break;
  }
  // A global goes to the root wherever it was typed, so "--json sub" and "sub --json" end up in
  // the same match and a use in both places counts as twice.
  Matches& target = global ? *levels_.front().matches : *top().matches;
  ArgMatch* m = target.find_local(arg.id);
  if (m != nullptr && m->source == Source::command_line && !arg.is_repeatable)
    return error(fmt::format(fmt::runtime(text::kUsedTwice), display(arg)));
  if (m == nullptr) {
    m = &target.add(arg);
    m->first_index = i;
  }
  m->source = Source::command_line;
  ++m->occurrences;

  if (arg.action == Action::set_true) {
    // An empty value is refused too: "--json=" carries one, while "--json" carries none.
    if (inline_value)
      return error(fmt::format(fmt::runtime(text::kUnexpectedValue), lossy(*inline_value), display(arg)));
    Value v;
    v.text = "true";
    v.boolean = true;
    m->values.push_back(std::move(v));
    return std::nullopt;
  }

  // An attached value skips the checks below, so it can begin with "-", as in "--title=-draft". It
  // also ends the option: with "--ids=a b", b is not taken as a second id.
  if (inline_value) return add_value(arg, *m, *inline_value);
  const auto acceptable = [&](std::size_t k) {
    if (k >= words_.size()) return false;
    if (arg.is_secret && reads_as_option(words_[k])) return false;
    return arg.hyphen_ok || !looks_like_option(words_[k]) || words_[k] == "-";
  };
  if (!acceptable(i + 1)) {
    if (arg.bare_value) return add_value(arg, *m, *arg.bare_value);
    return error(fmt::format(fmt::runtime(text::kValueRequired), display(arg)));
  }
  ++i;
  ++top().consumed;
  if (auto e = add_value(arg, *m, words_[i])) return e;
  // Takes words up to the next option or "--". That "--" is left for run, which must see it to
  // stop reading options. hyphen_ok covers only the first value, not these.
  if (arg.is_many)
    while (i + 1 < words_.size() && words_[i + 1] != "--" && !looks_like_option(words_[i + 1])) {
      ++i;
      ++top().consumed;
      if (auto e = add_value(arg, *m, words_[i])) return e;
    }
  return std::nullopt;
}

// Puts a plain word into the current slot. With one single slot followed by one that takes many,
// "a b c" gives a to the first and b and c to the second; a word beyond the last slot is an error.
std::optional<Exit> Parser::positional(std::string_view word, std::size_t index) {
  Level& lv = top();
  const Arg* arg = positional_at(*lv.cmd, lv.next_positional);
  if (arg == nullptr) return error(fmt::format(fmt::runtime(text::kUnexpectedArgument), lossy(word)));
  ArgMatch* m = lv.matches->find_local(arg->id);
  if (m == nullptr) {
    m = &lv.matches->add(*arg);
    m->first_index = index;
    m->occurrences = 1;
  }
  if (auto e = add_value(*arg, *m, word)) return e;
  if (arg->is_trailing) lv.trailing_started = true;
  if (!arg->is_many) ++lv.next_positional;
  return std::nullopt;
}

// Follows the words after "help" down the tree and shows the help of the command they end at:
// "help page edit" shows that of "page edit". It opens no levels and always ends the parse, with
// the help text or with an error for the first unknown word.
std::optional<Exit> Parser::help_command(std::size_t& i) {
  const Command* cmd = top().cmd;
  while (i + 1 < words_.size()) {
    ++i;
    const Command* sub = find_subcommand(*cmd, words_[i]);
    if (sub == nullptr) {
      std::vector<std::string_view> names;
      for (const Command& c : cmd->subcommands) names.push_back(c.name);
      for (const LazyCommand& l : cmd->lazy) names.push_back(l.name);
      return error_with_tip(fmt::format(fmt::runtime(text::kUnrecognizedSubcommand), lossy(words_[i])),
                            text::kKindSubcommand, similar(lossy(words_[i]), names));
    }
    names_.push_back(sub->name);
    cmd = sub;
  }
  return Exit{0, true, help_of(*cmd, names_, root_)};
}

// Checks one level after all words are read and defaults are set, in a fixed order: bare help,
// conflicts, missing arguments, missing subcommand. The first kind that fails is reported. depth
// picks the names for this level's usage line.
std::optional<Exit> Parser::validate(const Level& lv, std::size_t depth) {
  const Command& cmd = *lv.cmd;
  Matches& m = *lv.matches;
  std::span<const std::string_view> path(names_.data(), depth + 1);
  const auto fail = [&](std::string what) {
    return Exit{2, false, frame_error(what, usage_of(cmd, path, root_))};
  };
  // Looks past defaults: a value the user did not type neither meets a requirement nor lifts one.
  // Global options count, since find also asks the root.
  const auto given = [&](std::string_view id) {
    const ArgMatch* a = m.find(id);
    return a != nullptr && a->source == Source::command_line;
  };

  // Comes before the other checks, which would otherwise answer a bare command with an error about
  // what is missing.
  if (cmd.subcommand_required && m.subcommand() == nullptr && lv.consumed == 0 && cmd.bare_help)
    return Exit{2, false, help_of(cmd, path, root_)};
  if (cmd.takes_anything) return std::nullopt;

  // Conflicts count only arguments given on this line; the later one is named first.
  std::vector<const ArgMatch*> explicit_args;
  for (const ArgMatch& a : m.args_)
    if (a.source == Source::command_line) explicit_args.push_back(&a);
  // Orders by position on the line, not by definition, so that in each pair below x is the
  // argument typed later.
  std::sort(explicit_args.begin(), explicit_args.end(),
            [](const ArgMatch* a, const ArgMatch* b) { return a->first_index < b->first_index; });
  for (std::size_t x = 0; x < explicit_args.size(); ++x)
    for (std::size_t y = 0; y < x; ++y) {
      const Arg& later = *explicit_args[x]->arg;
      const Arg& earlier = *explicit_args[y]->arg;
      // Either side may declare the conflict. A group that does not allow several members makes
      // each of them exclude the others, with no conflict lists needed.
      bool clash = std::find(later.conflict_ids.begin(), later.conflict_ids.end(), earlier.id) != later.conflict_ids.end() ||
                   std::find(earlier.conflict_ids.begin(), earlier.conflict_ids.end(), later.id) != earlier.conflict_ids.end();
      for (const Group& g : cmd.groups)
        if (!g.multiple && std::find(g.members.begin(), g.members.end(), later.id) != g.members.end() &&
            std::find(g.members.begin(), g.members.end(), earlier.id) != g.members.end())
          clash = true;
      if (clash) return fail(fmt::format(fmt::runtime(text::kConflict), display(later), display(earlier)));
    }

  // A conflict naming a global option holds against it wherever it stands on the line: the
  // global is kept at the root, so this level's own pairs never meet it.
  if (&cmd != root_) {
    const Matches& root_matches = *levels_.front().matches;
    for (const ArgMatch* own : explicit_args)
      for (std::string_view id : own->arg->conflict_ids) {
        const Arg* g = root_->find_arg(id);
        // An id the command defines itself means its own argument, which the pairs above have
        // covered. Only conflicts declared on this level's arguments are read here, so a clash
        // with a global must be declared on the command's side.
        if (g == nullptr || !g->is_global || cmd.find_arg(id) != nullptr) continue;
        const ArgMatch* gm = nullptr;
        for (const ArgMatch& r : root_matches.args_)
          if (r.arg == g && r.source == Source::command_line) gm = &r;
        if (gm == nullptr) continue;
        const bool own_later = own->first_index > gm->first_index;
        return fail(fmt::format(fmt::runtime(text::kConflict), display(own_later ? *own->arg : *g),
                                display(own_later ? *g : *own->arg)));
      }
  }

  // Missing arguments, all named at once.
  std::vector<std::string> missing;
  // Two arguments may need the same third one; comparing the shown text keeps it from being listed
  // twice.
  const auto add_missing = [&](std::string s) {
    if (std::find(missing.begin(), missing.end(), s) == missing.end()) missing.push_back(std::move(s));
  };
  for (const Arg& a : cmd.args) {
    if (given(a.id)) {
      for (std::string_view need : a.requires_ids)
        if (!given(need))
          if (const Arg* n = cmd.find_arg(need) ? cmd.find_arg(need) : root_->find_arg(need))
            add_missing(display(*n));
      continue;
    }
    if (a.is_required && !m.contains(a.id)) add_missing(display(a));
    if (!a.unless_ids.empty()) {
      bool any = false;
      for (std::string_view u : a.unless_ids) any = any || given(u);
      if (!any) add_missing(display(a));
    }
  }
  // One typed member is enough. If none was, the whole group is shown as a single choice, such as
  // "<--file <FILE>|--stdin>".
  for (const Group& g : cmd.groups) {
    if (!g.required) continue;
    bool any = false;
    std::vector<std::string> shown;
    for (std::string_view id : g.members) {
      any = any || given(id);
      if (const Arg* a = cmd.find_arg(id)) shown.push_back(display(*a));
    }
    if (!any) {
      std::string s = "<";
      for (std::size_t k = 0; k < shown.size(); ++k) s += (k ? "|" : "") + shown[k];
      add_missing(s + ">");
    }
  }
  if (!missing.empty()) {
    std::string what(text::kMissingRequired);
    for (const std::string& s : missing) what += "\n  " + s;
    return fail(std::move(what));
  }

  if (cmd.subcommand_required && m.subcommand() == nullptr)
    return fail(fmt::format(fmt::runtime(text::kNeedsSubcommand), command_path(path)));
  return std::nullopt;
}

Outcome Parser::run(Command root_def) {
  // The tree is moved to its final place before any pointer into it is taken; the result shares
  // its ownership because its matches and path keep such pointers.
  auto root = std::make_shared<Command>(std::move(root_def));
  root_ = root.get();
  Parsed parsed;
  parsed.tree = root;
  parsed.matches.cmd_ = root_;
  levels_.push_back(Level{root_, &parsed.matches});

  // Set by the first "--" and kept to the end of the line: from then on words fill positionals of
  // the current level, and neither options nor subcommands are looked for.
  bool escaped = false;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::string& w = words_[i];
    // Fetched anew for each word, because opening a level can move the vector's elements.
    Level& lv = top();
    // Stands before all other tests, so "--", "--help" and anything else typed after an external
    // command is kept exactly as it was.
    if (lv.cmd->takes_anything) {
      lv.matches->raw_.push_back(w);
      ++lv.consumed;
      continue;
    }
    ++lv.consumed;
    // A second "--", or one after trailing arguments have begun, is an ordinary word and goes to
    // the positional.
    if (!escaped && !lv.trailing_started && w == "--") {
      escaped = true;
      continue;
    }
    const Arg* next_pos = positional_at(*lv.cmd, lv.next_positional);
    const bool hyphen_slot = next_pos != nullptr && next_pos->hyphen_ok;
    // A secret slot takes the word before any option lookup, so here even a known short option
    // such as "-v" counts as the secret; only "-h" and known long names are held back.
    const bool secret_slot = hyphen_slot && next_pos->is_secret && !reads_as_option(w);
    if (escaped || lv.trailing_started || secret_slot) {
      if (auto e = positional(w, i)) return *e;
      continue;
    }

    if (w.size() > 2 && w.starts_with("--")) {
      std::string_view body = std::string_view(w).substr(2);
      std::optional<std::string_view> inline_value;
      // Splits at the first "=": "--query=a=b" is the option query with the value "a=b", and
      // "--query=" gives an empty value, which differs from giving none.
      if (auto eq = body.find('='); eq != std::string_view::npos) {
        inline_value = body.substr(eq + 1);
        body = body.substr(0, eq);
      }
      bool global = false;
      const Arg* arg = find_long(body, global);
      // The built-in help answers only when neither the command nor a global defines that name,
      // and it shows the level reached so far.
      if (arg == nullptr && body == "help" && !inline_value) return Exit{0, true, help_of(*lv.cmd, names_, root_)};
      if (arg == nullptr) {
        // A slot that allows hyphens takes an unknown option as its value; known options have
        // already been found above and keep their meaning.
        if (hyphen_slot) {
          if (auto e = positional(w, i)) return *e;
          continue;
        }
        return error_with_tip(fmt::format(fmt::runtime(text::kUnexpectedArgument), lossy(w)), text::kKindArgument,
                              [&]() -> std::optional<std::string_view> {
                                auto s = similar_option(lossy(body));
                                if (!s) return std::nullopt;
                                tip_storage_ = "--" + std::string(*s);
                                return tip_storage_;
                              }());
      }
      if (auto e = apply(*arg, global, inline_value, i)) return *e;
      continue;
    }

    // A lone "-" is too short for this branch and goes on as a plain word.
    if (w.size() > 1 && w[0] == '-') {
      // One-letter forms: "-X GET", "-XGET", "-X=GET", and flags clustered ("-vh").
      bool handled = true;
      for (std::size_t k = 1; k < w.size(); ++k) {
        bool global = false;
        const Arg* arg = find_short(w[k], global);
        if (arg == nullptr && w[k] == 'h') return Exit{0, true, help_of(*lv.cmd, names_, root_)};
        if (arg == nullptr) {
          // Only an unknown first letter turns the whole word into a value. In "-vx" with v known
          // and x not, v has already been applied, so the word fails with "-x" named.
          if (k == 1 && hyphen_slot) {
            handled = false;
            break;
          }
          return error(fmt::format(fmt::runtime(text::kUnexpectedArgument),
                                   k == 1 ? lossy(w) : "-" + lossy(std::string_view(&w[k], 1))));
        }
        // A letter that takes a value ends the cluster: in "-vXGET" the flag v is followed by X
        // with the value GET. When nothing follows the letter, apply looks at the next word
        // instead.
        if (arg->takes_value()) {
          std::string_view rest = std::string_view(w).substr(k + 1);
          if (rest.starts_with('=')) rest.remove_prefix(1);
          std::optional<std::string_view> inline_value;
          if (k + 1 < w.size()) inline_value = rest;
          if (auto e = apply(*arg, global, inline_value, i)) return *e;
          break;
        }
        std::optional<std::string_view> none;
        if (auto e = apply(*arg, global, none, i)) return *e;
      }
      if (!handled)
        if (auto e = positional(w, i)) return *e;
      continue;
    }

    // Subcommands are tried before positionals, so a plain word equal to a command name opens that
    // command; after "--" the same word is taken as a value.
    if (lv.cmd->has_subcommands() && !own_args_given(lv)) {
      if (w == "help") {
        if (auto e = help_command(i)) return *e;
      }
      if (const Command* sub = find_subcommand(*lv.cmd, w)) {
        Matches* parent = lv.matches;
        // Stores the command's proper name even when an alias was typed, so handlers have one
        // spelling to compare.
        parent->sub_name_ = std::string(sub->name);
        parent->sub_ = std::make_unique<Matches>();
        parent->sub_->root_ = &parsed.matches;
        parent->sub_->cmd_ = sub;
        names_.push_back(sub->name);
        levels_.push_back(Level{sub, parent->sub_.get()});
        continue;
      }
      // A word that matches no subcommand opens a level of its own and does not reach the
      // positionals. Its cmd_ is not set, so a StrictReader on these matches refuses every read;
      // the words are in raw_.
      if (lv.cmd->external_subcommands) {
        Matches* parent = lv.matches;
        parent->sub_name_ = w;
        parent->sub_ = std::make_unique<Matches>();
        parent->sub_->root_ = &parsed.matches;
        names_.push_back(w);
        levels_.push_back(Level{&external_command(), parent->sub_.get()});
        continue;
      }
      // With a positional slot still open, the word may be its value and falls through; only
      // without one is it reported as an unknown subcommand.
      if (next_pos == nullptr) {
        std::vector<std::string_view> names;
        for (const Command& c : lv.cmd->subcommands) {
          names.push_back(c.name);
          names.insert(names.end(), c.aliases.begin(), c.aliases.end());
        }
        for (const LazyCommand& l : lv.cmd->lazy) names.push_back(l.name);
        return error_with_tip(fmt::format(fmt::runtime(text::kUnrecognizedSubcommand), lossy(w)),
                              text::kKindSubcommand, similar(lossy(w), names));
      }
    }
    if (auto e = positional(w, i)) return *e;
  }

  // Defaults: parsed like typed values, marked as defaults so they take part in no conflict.
  for (Level& lv : levels_)
    for (const Arg& a : lv.cmd->args) {
      if (!a.default_text || lv.matches->find_local(a.id) != nullptr) continue;
      // A global's default is stored once, at the root, where find falls back to from every level.
      if (a.is_global && lv.cmd != root_) continue;
      ArgMatch& m = lv.matches->add(a);
      m.source = Source::default_value;
      Value v;
      std::optional<std::string_view> tip;
      // A default that does not convert leaves a match without values, and the getters then give
      // nothing; no error is shown.
      if (!convert(a, *a.default_text, v, tip)) m.values.push_back(std::move(v));
    }

  // Goes from the root down, so a mistake in the outer command is reported before one in its
  // subcommand.
  for (std::size_t d = 0; d < levels_.size(); ++d)
    if (auto e = validate(levels_[d], d)) return *e;

  for (const Level& lv : levels_) parsed.path.push_back(lv.cmd);
  parsed.built = built_;
  return parsed;
}

Outcome parse(Command root, std::string_view program, std::span<const std::string> words,
              std::string_view version_text) {
  Parser p(program, words, version_text);
  return p.run(std::move(root));
}

}  // namespace zw::cli::args
