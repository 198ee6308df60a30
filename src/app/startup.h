#pragma once
// Start-up: the fixed sequence that turns the process arguments into a parsed command line,
// sets the process-wide settings, starts the usage report beside the command, runs the command
// and turns its outcome into the exit status.
#include <optional>
#include <span>
#include <string>

namespace zw::cli {

// The whole sequence. Returns the exit status when the command succeeded (0); every failure
// ends the process inside it, through the output layer, the parser or the help system.
int run_main(int argc, char** argv);

// Deletes the copy of the executable that an update set aside. Every failure is ignored.
void remove_stale_old_exe();

// JSON mode: an argument that is exactly "--json" (wherever it stands), else the environment's
// ZORV_WIKI_JSON exactly "true" or "1".
bool json_mode_requested(std::span<const std::string> words, const std::optional<std::string>& env_json);

// The note printed when an admin-override reason is accepted (without its line end).
std::string admin_override_note(const std::string& reason);

}  // namespace zw::cli
