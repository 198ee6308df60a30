#pragma once
// Parses words against a one-command root built by the command's own builder.
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"

namespace zw::test {

struct GrammarRun {
  std::variant<cli::args::Parsed, cli::args::Exit> outcome;
  const cli::args::Matches* command_level() const {
    const auto* parsed = std::get_if<cli::args::Parsed>(&outcome);
    return parsed ? parsed->matches.subcommand() : nullptr;
  }
  const cli::args::Exit* exit() const { return std::get_if<cli::args::Exit>(&outcome); }
};

inline GrammarRun parse_with(std::string_view name, cli::args::Builder build, std::vector<std::string> words) {
  cli::args::Command root("zorv-wiki");
  root.arg(cli::args::Arg::flag("json", "json", "JSON").global());
  root.require_subcommand();
  cli::args::Command cmd(name);
  build(cmd);
  root.subcommand(std::move(cmd));
  words.insert(words.begin(), std::string(name));
  return GrammarRun{cli::args::parse(std::move(root), "zorv-wiki", words, "zorv-wiki 0")};
}

}  // namespace zw::test
