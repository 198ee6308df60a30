// Binaries and executables in the tarball, undeclared imports, the licence file and a stale
// page.json.
#include <array>
#include <set>

#include <fmt/core.h>

#include "core/lint/checks.h"
#include "core/lint/rules.h"
#include "core/lint/utilities.h"
#include "core/semver.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// The rules below build their issues here, so they share Warning severity and leave the optional
// middle field empty.
LintIssue warning(std::string message) { return {std::move(message), std::nullopt, LintSeverity::Warning}; }

// The text after the last "." of the last component (the whole component without one), lower-cased.
std::string extension_of(std::string_view path) {
  // The folder part goes first, so a dot in a folder name is not mistaken for an extension:
  // "v1.2/readme" gives "readme", "dist/App.EXE" gives "exe".
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return utf8::to_lower(utf8::decode_lossy(dot == std::string_view::npos ? name : name.substr(dot + 1)));
}

// Entries are lower-case and without the dot, as extension_of returns them. Keep the array size
// equal to the number of entries: a larger one adds empty strings, which would match a name ending
// in a dot.
constexpr std::array<std::string_view, 21> kBinaryExtensions = {
    "exe", "dll", "dmg", "deb", "rpm", "zip", "tar", "tgz",  "bz2",  "rar",     "bin",
    "app", "msi", "pkg", "dylib", "so", "gz", "7z", "node", "wasm", "appimage"};

// Node.js and Python modules share one list, so a name is skipped whichever language imports it.
// Entries are lower-case top-level names, compared with the part of an import before its first
// slash.
constexpr std::array<std::string_view, 63> kBuiltinModules = {
    "fs",        "path",       "os",          "http",       "https",   "url",         "util",
    "events",    "stream",     "crypto",      "child_process", "process", "buffer",   "assert",
    "net",       "tls",        "zlib",        "querystring", "readline", "module",    "vm",
    "worker_threads", "perf_hooks", "timers", "dns",        "cluster", "console",     "string_decoder",
    "sys",       "json",       "re",          "math",       "subprocess", "typing",   "dataclasses",
    "collections", "itertools", "functools",  "datetime",   "time",    "logging",     "argparse",
    "pathlib",   "asyncio",    "io",          "abc",        "unittest", "enum",       "random",
    "shutil",    "tempfile",   "hashlib",     "base64",     "struct",  "socket",      "threading",
    "multiprocessing", "contextlib", "copy",  "glob",       "csv",     "sqlite3",     "warnings"};

}  // namespace

// Goes by file name alone and puts all matches into one warning; lint_executables_by_content
// judges by content instead, so one file can be named by both.
std::vector<LintIssue> lint_binaries_by_extension(LintContext& ctx) {
  std::vector<std::string> binaries;
  for (const auto& p : ctx.publish_tree()) {
    std::string ext = extension_of(p);
    if (std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), ext) != kBinaryExtensions.end())
      binaries.push_back(p);
  }
  if (binaries.empty()) return {};
  std::vector<std::string> installers;
  for (const auto& b : binaries)
    if (is_platform_binary(b)) installers.push_back(b);
  // Stays empty when none of the matches is a platform binary, and the message then ends without
  // the extra sentence.
  std::string remark;
  if (!installers.empty())
    remark = fmt::format(
        " {} of these are Windows/macOS installers or platform packages ({}) -- those ESPECIALLY do not belong in a "
        "tarball; they are downloads.",
        installers.size(), join_first(installers, ", ", 5));
  return {warning(fmt::format(
      "BINARY_IN_REPO: {} binary/archive/installer file(s) are about to ship in the install tarball:\n      {}\n    "
      "The tarball is only the install payload (manifest + install scripts + skills). A downloadable binary or "
      "installer -- Windows, macOS, or Linux -- is a RELEASE asset (zorv-wiki release upload <ref> <ver> <file> "
      "--platform <windows|macos|linux>), never tarball content; the repo is for source and README images.{}",
      binaries.size(), join_first(binaries, "\n      ", 10), remark))};
}

std::vector<LintIssue> lint_executables_by_content(LintContext& ctx) {
  std::vector<LintIssue> out;
  const auto& tree = ctx.scanned();
  for (const auto& facts : ctx.content().files) {
    if (!facts.executable) continue;
    // facts.index is a position in ctx.scanned(), so the path must be looked up in that list and
    // not in publish_tree(), which lint_binaries_by_extension walks.
    const std::string& path = tree[facts.index].text;
    out.push_back(warning(fmt::format(
        "PKG_VS_RELEASE: {} is a {} binary sitting in the install tarball. The tarball is only the install payload "
        "(manifest + install scripts + skills); every downloadable binary -- Windows/macOS/Linux -- and every "
        "installer is a RELEASE asset, not tarball content. Ship it with `zorv-wiki release upload <owner>/<slug> "
        "<version> {} --platform {}` (VERSION is its own positional, never <ref>@<ver>).",
        path, facts.executable->label, path, facts.executable->platform)));
  }
  return out;
}

// Collects the declared names from the four dependency maps, then keeps each imported module that
// is neither built in nor declared. All comparisons are in lower case, but the message shows the
// import as it was written.
std::vector<LintIssue> lint_undeclared_imports(LintContext& ctx) {
  // std::less<> lets contains() take the string_view tail below without building a string.
  std::set<std::string, std::less<>> declared;
  for (std::string_view map : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const Json* deps = ctx.member(map);
    if (!deps || !deps->is_object()) continue;
    for (const auto& [key, value] : deps->items()) {
      std::string lower = utf8::to_lower(key);
      // An owner-qualified key is stored twice, whole and without its owner: "acme/Widget" gives
      // "acme/widget" and "widget", so a bare import of widget counts as declared. The substr must
      // be taken before lower is moved away on the next line.
      if (auto slash = lower.find('/'); slash != std::string::npos) declared.insert(lower.substr(slash + 1));
      declared.insert(std::move(lower));
    }
  }
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> kept_lower;
  for (const auto& facts : ctx.content().files) {
    for (const auto& name : facts.modules) {
      // One-character names are ignored; the count is in characters, so a single non-ASCII letter
      // is ignored too.
      if (utf8::char_count(name) < 2) continue;
      std::string_view base = name;
      while (base.starts_with('@')) base.remove_prefix(1);
      // Cuts a subpath off for the built-in test only: "fs/promises" becomes "fs" and is skipped.
      // Without a slash, find gives npos and the whole name stays.
      base = base.substr(0, base.find('/'));
      std::string base_lower = utf8::to_lower(base);
      if (std::find(kBuiltinModules.begin(), kBuiltinModules.end(), base_lower) != kBuiltinModules.end()) continue;
      std::string lower = utf8::to_lower(name);
      // A view into lower, which must stay unchanged while tail is used. Through it "@acme/widget"
      // matches a declared "other/widget", since the owner is not compared.
      std::string_view tail = lower;
      if (auto slash = tail.rfind('/'); slash != std::string_view::npos) tail.remove_prefix(slash + 1);
      if (declared.contains(lower) || declared.contains(tail)) continue;
      // The first spelling met is kept: after "Foo", a later "foo" adds nothing to the list or its
      // count.
      if (!kept_lower.insert(lower).second) continue;
      kept.push_back(name);
    }
  }
  if (kept.empty()) return {};
  // Orders the names by spelling instead of by the file they came from, which also decides which
  // ones join_first is given first.
  std::sort(kept.begin(), kept.end());
  return {warning(fmt::format(
      "DEPS_UNDECLARED: {} imported module(s) are not declared in dependencies: {}. Declare each as an "
      "owner-qualified dependency (<owner>/<slug>) or remove the import. (Relative paths and built-ins are ignored; "
      "globally-provided modules may be false positives.)",
      kept.size(), join_first(kept, ", ", 15)))};
}

// Applies only to packages whose tags put them on the open side of the source axis; for others the
// folder is not even listed.
std::vector<LintIssue> lint_licence_file(LintContext& ctx) {
  if (tag_source_axis(ctx.value()) != TagSourceAxis::Open) return {};
  auto names = list_folder_names(ctx.dir());
  bool found = false;
  if (names)
    for (const auto& raw : *names) {
      std::string n = utf8::to_lower(utf8::decode_lossy(raw));
      // Case does not matter and both spellings pass, bare or with an extension: "LICENSE",
      // "Licence.md". "COPYING" counts only bare, and "license-mit" does not match because a dot
      // must follow the word.
      if (n == "license" || n == "licence" || n == "copying" || n.starts_with("license.") ||
          n.starts_with("licence.")) {
        found = true;
        break;
      }
    }
  if (found) return {};
  return {warning(
      "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but there is no LICENSE file in the package. Add a LICENSE "
      "so the terms are explicit, or drop the open-source tag.")};
}

// Compares the version in page.json with the manifest's. A missing or unparsable page.json, or a
// version that is absent or not a string on either side, gives no warning, as there is nothing to
// compare.
std::vector<LintIssue> lint_stale_page_json(LintContext& ctx) {
  auto text = ctx.read_named_text("page.json");
  if (!text) return {};
  auto page = json::parse(*text);
  if (!page || !page->is_object()) return {};
  auto pv = page->find("version");
  const Json* mv = ctx.member("version");
  if (pv == page->end() || !pv->is_string() || !mv || !mv->is_string()) return {};
  const std::string& page_version = pv->get_ref<const std::string&>();
  const std::string& version = mv->get_ref<const std::string&>();
  // Only a strictly older page is stale: 1.2.0 against a publish of 1.3.0 warns, while an equal or
  // newer page version passes.
  if (compare_versions(page_version, version) != Ordering::less) return {};
  return {warning(fmt::format(
      "PAGE_JSON_IGNORED: page.json is pinned behind this publish (it says {}, you are publishing {}), the fingerprint "
      "of staging from a downloaded tarball. It ships stale page metadata as current and can resurrect content you "
      "already cleaned from the live page. Regenerate or update it; do NOT just delete it if it carries your "
      "discovery fields.",
      page_version, version))};
}

}  // namespace zw
