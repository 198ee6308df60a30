// Start-up: JSON mode, the command line, and (until the dispatcher lands) the answer that no
// command runs in this build yet.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "cli/cli.h"
#include "output/output.h"
#include "support/error.h"
#include "support/process_settings.h"

namespace {

// Decided from the raw words before parsing, so every later step prints in the chosen mode.
bool json_mode_requested(const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (w == "--json") return true;
  const char* env = std::getenv("ZORV_WIKI_JSON");
  return env != nullptr && (std::strcmp(env, "true") == 0 || std::strcmp(env, "1") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "zorv-wiki";
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  zw::settings::set_json_mode(json_mode_requested(words));
  const zw::cli::Cli cli = zw::cli::cli_from_matches(program, words);
  zw::output::exit_with_error(
      zw::Error(fmt::format("'{}' is not available in this build yet", zw::cli::command_name(cli.command))));
}
