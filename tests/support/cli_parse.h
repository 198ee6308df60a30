#pragma once
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/cli.h"

namespace zw::cli::test {

using Words = std::vector<std::string>;

inline std::variant<Cli, args::Exit> run(const Words& words) { return parse_cli("/usr/local/bin/zorv-wiki", words); }

inline std::string show(const Words& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

// The parsed record; fails the test when the line was refused.
inline Cli parsed(const Words& words) {
  auto r = run(words);
  if (auto* e = std::get_if<args::Exit>(&r)) {
    ADD_FAILURE() << show(words) << " was refused:\n" << e->text;
    return Cli{};
  }
  return std::get<Cli>(std::move(r));
}

// How the parse ended; fails the test when the line was accepted.
inline args::Exit refused(const Words& words) {
  auto r = run(words);
  if (auto* e = std::get_if<args::Exit>(&r)) return *e;
  ADD_FAILURE() << show(words) << " was accepted";
  return args::Exit{-1, false, ""};
}

template <class T>
T as(const Cli& cli) {
  if (auto* p = std::get_if<T>(&cli.command)) return *p;
  ADD_FAILURE() << "another command variant: " << command_name(cli.command);
  return T{};
}

}  // namespace zw::cli::test

namespace zw::cli::test {
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
// The error up to the usage block.
inline std::string what(const std::string& text) { return text.substr(0, text.find("\n\n")); }
}  // namespace zw::cli::test
