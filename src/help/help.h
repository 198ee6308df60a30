#pragma once
// The program's own help, answered before the command line is parsed: the top-level help, the
// help of one pillar, their JSON forms, and guidance for an unknown first word and for
// "reply"/"respond" after pr, issue or discussion. Also the name lists other commands take
// from the catalog.
//
// Start-up calls it with the arguments after the program name, once aliases are expanded, and
// ends with the outcome's status when it was handled.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "help/catalog.h"
#include "output/output.h"

namespace zw::help {

struct HelpOutcome {
  bool handled = false;  // false: nothing was printed and status means nothing
  int status = 0;        // 0 after printed help, 2 after guidance on a wrong command
};

// On the process's standard output and standard error.
HelpOutcome intercept_help(std::span<const std::string> arguments);
// On the given streams.
HelpOutcome intercept_help(std::span<const std::string> arguments, output::Sink& out, output::Sink& err);

// The words of a command line: arguments without options and without the values of
// --build-priority and --admin-override.
std::vector<std::string_view> collect_help_words(std::span<const std::string> arguments);

// Printers; help goes on `out`, guidance on `err`.
void print_top_help(output::Sink& out, bool all, bool json);
void print_pillar_help(output::Sink& out, std::string_view name, bool json);
void print_verb_lines(output::Sink& out, std::span<const Verb> verbs, std::string_view indent);
void print_reply_guidance(output::Sink& err, std::string_view pillar, std::string_view word,
                          std::optional<std::string_view> target, bool json);
void print_unknown_command(output::Sink& err, std::string_view word, std::optional<std::string_view> suggestion,
                           bool json);

// The command name to suggest for an unknown first word, if one is close enough.
std::optional<std::string_view> suggest_command(std::string_view word);

// Names taken from the catalog, in catalog order.
std::vector<std::string_view> pillar_names();
std::vector<std::string_view> meta_verb_names();
// The verbs of the "pkg" pillar (empty when there is none).
std::vector<std::string_view> pkg_verb_names();

}  // namespace zw::help
