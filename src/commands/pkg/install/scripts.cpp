/*
 * Runs a package's install scripts and turns a failing one into an error that carries the end of
 * its error output. The plan-entry path picks the scripts, handles the root requirement and checks
 * containment, then gives each file to the single-script path, which starts bash in the package
 * folder and waits. Containment is checked only on the first path, so a direct caller of
 * run_package_script must vouch for its own script. The overloads without streams use the
 * process's own output and JSON setting.
 */
#include "commands/pkg/install/scripts.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "platform/fd.h"
#include "platform/process.h"
#include "support/json_util.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace fs = std::filesystem;

namespace {

ScriptStreams process_streams() {
  return ScriptStreams{output::stdout_sink(), output::stderr_sink(), settings::json_mode()};
}

// The resolved form used for the containment test: canonical where the path exists, and the
// part that does not exist folded lexically, so "../x.sh" is judged whether or not it is there.
fs::path judged_path(const fs::path& p) {
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  if (!ec) return canonical;
  // Links in the existing part are still resolved here. For a package at /s/p, an absent "../x.sh"
  // becomes /s/x.sh, which the containment test then rejects.
  fs::path weak = fs::weakly_canonical(p, ec);
  if (!ec) return weak.lexically_normal();
  return p.lexically_normal();
}

// Component by component, ignoring the empty last piece a trailing "/" leaves.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  for (auto pit = prefix.begin(); pit != prefix.end(); ++pit) {
    if (pit->empty() && std::next(pit) == prefix.end()) break;
    // Whole components are compared, so /s/pkg-old does not count as below /s/pkg although the
    // text matches. Equal paths do pass.
    if (it == path.end() || *it != *pit) return false;
    ++it;
  }
  return true;
}

// "./" and the script's path below the package folder; the whole path when it is not below it
// (or is the folder itself).
std::string script_argument(const fs::path& script, const fs::path& package_dir) {
  if (starts_with_components(script, package_dir)) {
    fs::path rel;
    auto it = script.begin();
    for (auto pit = package_dir.begin(); pit != package_dir.end(); ++pit) {
      if (pit->empty() && std::next(pit) == package_dir.end()) break;
      ++it;
    }
    for (; it != script.end(); ++it)
      if (!it->empty()) rel /= *it;
    // The leading "./" keeps bash from taking a name that begins with "-" as an option. Script
    // /s/p/bin/a.sh in package /s/p gives "./bin/a.sh".
    if (!rel.empty()) return "./" + rel.generic_string();
  }
  return script.generic_string();
}

// "exit code: N", or "signal: N" when a signal ended the child.
std::string status_text(const process::Outcome& outcome) {
  if (outcome.signal != 0) return fmt::format("signal: {}", outcome.signal);
  return fmt::format("exit code: {}", outcome.exit_code);
}

// " (" + the last three lines joined by " | " + ")", or nothing when there are no lines.
std::string error_tail(std::string_view err) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = err.substr(start);
      start = err.size();
    } else {
      line = err.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // A final newline moves start to the end of the text and ends the loop, so it adds no empty
      // last line. Blank lines in between do count.
      start = end + 1;
    }
    lines.push_back(line);
  }
  if (lines.empty()) return {};
  std::string tail = " (";
  // Five lines a to e give first = 2 and the tail " (c | d | e)".
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) tail += " | ";
    tail += lines[i];
  }
  tail += ")";
  return tail;
}

std::string_view strip_leading_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

}  // namespace

Result<void> run_package_script(const fs::path& script, const fs::path& package_dir, bool use_sudo) {
  return run_package_script(script, package_dir, use_sudo, process_streams());
}

Result<void> run_package_script(const fs::path& script, const fs::path& package_dir, bool use_sudo,
                                const ScriptStreams& streams) {
  struct stat st {};
  // Checked before launching, so a missing script is reported as a file system error under its
  // path, not as a failed bash run.
  if (::stat(script.c_str(), &st) != 0) return Error::from_errno(errno, platform::path_text(script));

  process::Options options;
  // This argument is relative to the working folder set below; changing one without the other
  // would make bash look in the wrong place.
  const std::string argument = script_argument(script, package_dir);
  if (use_sudo) {
    options.argv = {"sudo", "bash", argument};
  } else {
    options.argv = {"bash", argument};
  }
  options.working_folder = package_dir;
  options.stdin_stream = process::Stream::inherit;
  options.stdout_stream = process::Stream::capture;
  options.stderr_stream = process::Stream::capture;
  process::Outcome outcome = ZW_TRY(process::run(options));

  const std::string out = utf8::decode_lossy(outcome.out);
  const std::string err = utf8::decode_lossy(outcome.err);
  // In JSON mode the script's text is kept out of the standard output sink. Both outputs are shown
  // before the exit status is judged, so a failed script's output appears too.
  if (!out.empty()) (streams.json_mode ? streams.err : streams.out).write(out);
  if (!err.empty()) streams.err.write(err);

  if (outcome.success()) return ok();
  return Error::format("script exited with {}: {}{}", status_text(outcome), platform::path_text(script),
                       error_tail(err));
}

Result<void> run_install_scripts(const Json& plan_entry, const fs::path& package_dir, std::string_view name,
                                 bool needs_sudo, const InstallOptions& options) {
  return run_install_scripts(plan_entry, package_dir, name, needs_sudo, options, process_streams());
}

Result<void> run_install_scripts(const Json& plan_entry, const fs::path& package_dir, std::string_view name,
                                 bool needs_sudo, const InstallOptions& options, const ScriptStreams& streams) {
  const Json* scripts = plan_entry.is_object() ? json::find(plan_entry, "scripts") : nullptr;
  if (scripts == nullptr || !scripts->is_object()) return ok();
  for (const char* script_name : {"install", "postinstall"}) {
    const Json* value = json::find(*scripts, script_name);
    if (value == nullptr || !value->is_string()) continue;
    const std::string& text = value->get_ref<const std::string&>();
    // Skipping is not a failure: the loop goes on, and the run can still return ok with neither
    // script started.
    if (needs_sudo && !options.allow_sudo) {
      streams.err.write(fmt::format(
          "skipped {} {} script: needs root. Re-run with --allow-sudo (or ZORV_WIKI_ALLOW_SUDO=1).\n", name,
          script_name));
      continue;
    }
    // Joining with an absolute path drops package_dir altogether, so text such as ".//x.sh" ends
    // up as /x.sh; the containment test below catches that.
    const fs::path script = package_dir / fs::path(std::string(strip_leading_dot_slash(text)));
    if (!starts_with_components(judged_path(script), judged_path(package_dir)))
      return Error::format("{} script path '{}' escapes the module directory", script_name, text);
    struct stat st {};
    // A listed script that cannot be found is passed over silently, unlike in run_package_script,
    // where it is an error.
    if (::stat(script.c_str(), &st) != 0) continue;
    // A failure returns from here, so postinstall does not start after a failed install script.
    ZW_TRY_VOID(run_package_script(script, package_dir, needs_sudo, streams));
  }
  return ok();
}

}  // namespace zw::pkg
