// files[] entries that match nothing, install-script paths, and the install style of install.sh.
#include <algorithm>

#include <fmt/core.h>
#include <re2/re2.h>

#include "core/lint/checks.h"
#include "core/lint/install_paths.h"
#include "core/lint/rules.h"
#include "core/lint/utilities.h"
#include "core/package_files/ignore.h"
#include "core/package_files/package_files.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {


// An entry passes as soon as one working-tree path matches its compiled pattern. One that matches
// nothing gets exactly one error, whose code depends on whether it matches a held-back credential
// file. A missing or non-array files yields no issues, and non-string elements are skipped.
std::vector<LintIssue> lint_files_entries(LintContext& ctx) {
  std::vector<LintIssue> out;
  const Json* files = ctx.member("files");
  if (!files || !files->is_array()) return out;
  const std::vector<std::string>* working = nullptr;
  for (const auto& el : *files) {
    if (!el.is_string()) continue;
    const std::string& entry = el.get_ref<const std::string&>();
    std::string_view trimmed = utf8::trim(entry);
    // A "!" entry takes files away instead of naming one, so matching nothing is no mistake there.
    if (trimmed.empty() || trimmed.starts_with('!')) continue;
    // The tree is asked for at the first entry that needs checking, so a list of only blanks and
    // negations never asks for it.
    if (!working) working = &ctx.working_tree();
    bool glob = entry.find_first_of("*?") != std::string::npos;
    GlobPattern compiled = glob_to_regex(entry);
    bool matched = false;
    for (const auto& p : *working)
      if (glob_matches(compiled, p)) {
        matched = true;
        break;
      }
    if (matched) continue;
    // What it matches may be a credential file the walk held back: say so rather than "nothing".
    std::vector<std::string> held;
    // Reached only when no working-tree path matched, so an entry that also matches an ordinary
    // file is not reported for the credentials beside it.
    for (const auto& p : ctx.files().credentials_left_out)
      if (glob_matches(compiled, p)) held.push_back(p);
    if (!held.empty()) {
      out.push_back({fmt::format("files entry \"{}\" matches only credential file(s) that never ship unless files[] "
                                 "names them exactly: {} (CREDENTIAL_FILES_LEFT_OUT). Keep credentials out of the "
                                 "package folder; if one really belongs in the package, name it exactly in files[].",
                                 entry, join(held, ", ")),
                     "CREDENTIAL_FILES_LEFT_OUT", LintSeverity::Error});
      // Without this the same entry would also be reported as PKG_FILES_ENTRY_MISSING, with the
      // wrong advice to remove it.
      continue;
    }
    out.push_back({fmt::format("files entry \"{}\" matches nothing in the working tree{}. The tarball builder would "
                               "drop it in silence and the publish would go green with the file missing, which is "
                               "how install.sh came to read a path the package no longer shipped (zorv/wiki#191). "
                               "Fix the entry, or remove it if the file really is gone.",
                               entry, glob ? " (a glob that matches no file counts as missing)" : ""),
                   "PKG_FILES_ENTRY_MISSING", LintSeverity::Error});
  }
  return out;
}

// Turns each text from packer_refusals into an error of its own without an issue code, so the
// linter reports the packer's own wording.
std::vector<LintIssue> lint_packer_refusals(LintContext& ctx) {
  std::vector<LintIssue> out;
  for (auto& text : packer_refusals(ctx.dir(), ctx.files(), ctx.value()))
    out.push_back({std::move(text), std::nullopt, LintSeverity::Error});
  return out;
}

// Hands the names of all selected files to lint_install_paths but the contents of only the two
// root scripts, so script paths are compared with what would ship rather than with what is on
// disk.
std::vector<LintIssue> lint_install_script_paths(LintContext& ctx) {
  std::vector<InstallPathInput> inputs;
  for (const auto& e : ctx.files().selected) {
    const std::string& p = e.text;
    InstallPathInput in{p, std::nullopt};
    // The name is compared as e.text, but the file is opened through e.raw.
    if (p == "install.sh" || p == "uninstall.sh") in.text = read_package_text(ctx.dir(), e.raw);
    inputs.push_back(std::move(in));
  }
  auto rows = lint_install_paths(inputs);
  auto out = install_path_missing_rows(rows);
  // A path the script reads that is a credential file held back from the tarball: name it.
  const auto& held = ctx.files().credentials_left_out;
  // rows[i] and out[i] are taken as the same finding, so install_path_missing_rows has to keep the
  // order of its rows. The double bound keeps the index inside both lists.
  for (std::size_t i = 0; i < rows.size() && i < out.size(); ++i)
    if (std::find(held.begin(), held.end(), rows[i].path) != held.end())
      out[i].message += fmt::format(" {} is a credential file, which never ships unless files[] names it exactly "
                                    "(CREDENTIAL_FILES_LEFT_OUT).",
                                    rows[i].path);
  return out;
}

// Looks for lines that copy into a known install target with no symlink command close by, and
// gathers them into a single error. No install.sh means nothing to check.
std::vector<LintIssue> lint_install_style(LintContext& ctx) {
  auto text = ctx.read_named_text("install.sh");
  if (!text) return {};
  // The pattern is open after "-s", so "ln -sfn" counts as well as "ln -s".
  static const RE2 link("\\bln[" ZW_LINT_WS "]+-s");
  static const RE2 copy("\\b(cp|install[" ZW_LINT_WS "]+-m|rsync)\\b");
  static constexpr std::string_view kTargets[] = {"/.local/bin/", "/usr/local/bin/", "/.claude/skills/",
                                                  "/.zorv/skills/"};
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (true) {
    std::size_t nl = rest.find('\n');
    // When no newline is left, nl is npos and substr takes the whole remainder. Even an empty text
    // therefore gives one line, which keeps lines.size() - 1 below from wrapping.
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  bool link_anywhere = RE2::PartialMatch(*text, link);
  std::vector<std::string> offending;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (utf8::trim_start(line).starts_with('#')) continue;
    if (!RE2::PartialMatch(line, copy)) continue;
    bool target = false;
    for (auto t : kTargets)
      if (line.find(t) != std::string_view::npos) {
        target = true;
        break;
      }
    if (!target) continue;
    // The window runs from three lines before the copy to two after it, clipped to the file. For i
    // = 5 that is indexes 2 to 7; for i = 1 it starts at 0 and ends at 3.
    std::size_t from = i >= 3 ? i - 3 : 0;
    std::size_t to = std::min(lines.size() - 1, i + 2);
    std::string window;
    for (std::size_t j = from; j <= to; ++j) {
      if (j > from) window += '\n';
      window += lines[j];
    }
    // If the whole script has no link, no window can hold one, so the second search is skipped.
    if (link_anywhere && RE2::PartialMatch(window, link)) continue;
    // i counts from 0 and the message from 1, so index 5 is shown as install.sh:6.
    offending.push_back(fmt::format("    install.sh:{}  {}", i + 1, utf8::trim(line)));
  }
  if (offending.empty()) return {};
  return {{fmt::format("install.sh copies files into a standard install target without a symlink. The Zorv "
                       "convention is to symlink (ln -sfn) install targets back into ~/project/zorv_modules/<slug>/ "
                       "so edits propagate and reinstalls don't clobber. If this app ships a prebuilt binary or only "
                       "wires hooks/config, set \"bundled\": true in package.json to opt out. Offending line(s):\n{}",
                       join(offending, "\n")),
           std::nullopt, LintSeverity::Error}};
}

}  // namespace zw
