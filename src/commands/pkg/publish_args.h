#pragma once
// `pkg publish`: the verb's options and their record. The verb publishes the current
// directory and takes no positional argument.
#include <cstdint>
#include <optional>
#include <string>

#include "args/args.h"
#include "support/error.h"

namespace zw::pkg {

struct PublishArgs {
  std::optional<std::string> version;
  std::optional<std::string> org;
  std::optional<std::string> owner;
  std::optional<std::string> tag;
  bool skip_lint = false;
  bool allow_fork = false;
  std::optional<std::string> allow_secret;  // given bare: present and empty
  bool private_ = false;
  bool public_ = false;
  bool yes = false;
  bool include_media = false;
  bool wait = false;
  std::uint64_t timeout = 600;  // seconds
  std::uint64_t appear = 60;    // seconds
  bool operator==(const PublishArgs&) const = default;
};

// Adds the fourteen options, and the `PublishArgs` group that lists them, to `publish`.
void publish_args_grammar(cli::args::Command& verb);

// Reads the matches of `publish`.
Result<PublishArgs> read_publish_args(const cli::args::Matches& verb);

}  // namespace zw::pkg
