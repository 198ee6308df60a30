// Skill files, the SKILL.md version, discovery fields, the trigger cap and shipped skills folders.
#include <sys/stat.h>

#include <set>

#include <fmt/core.h>
#include <re2/re2.h>

#include "core/lint/checks.h"
#include "core/lint/frontmatter.h"
#include "core/lint/rules.h"
#include "core/package/manifest.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Both heads are kept in lower case because starts_as_placeholder lowers only the value it tests;
// a capital letter here would stop the match.
constexpr std::string_view kPitchPlaceholder = "one line: when should an agent reach for";
constexpr std::string_view kPromptPlaceholder = "a real user utterance that should surface";
// Used only in message text. The size test in lint_discovery_fields spells out the counts 1 and 2
// itself, so a new minimum must be changed in both places.
constexpr std::size_t kMinTriggers = 3;
// An inclusive limit on distinct phrases: 50 pass and 51 are an error.
constexpr std::size_t kMaxTriggers = 50;

// Spliced into the middle or end of several messages, so it starts in lower case and carries no
// final full stop.
constexpr std::string_view kManifestNote =
    "package.json (the manifest publish reads; page.json is ignored, so leave the field out of page.json: a page.json "
    "push keeps the page's current value)";

// Trims and lowers the value, then compares only its beginning. "  One line: When should an agent
// reach for X?" therefore still counts as the placeholder, whatever follows the head.
bool starts_as_placeholder(const std::string& value, std::string_view head) {
  return utf8::to_lower(utf8::trim(value)).starts_with(head);
}

// True only when the key exists, holds a string and has something left after trimming. The type
// test must come before get_ref, which needs a string value. Callers check that `obj` is an object
// first.
bool non_blank_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !utf8::trim(it->get_ref<const std::string&>()).empty();
}

}  // namespace

// Each file gets at most one finding, because each failing check ends its turn in the loop. The
// order matters: the opening marker, then a closed block, then the two fields, since a later check
// needs what the earlier one established.
std::vector<LintIssue> lint_skill_files(LintContext& ctx) {
  std::vector<LintIssue> out;
  auto files = find_skill_files(ctx.dir());
  if (files.empty()) {
    // Without a single skill file there is nothing else to judge, so this error is returned alone.
    // Any page type other than "app" is worded as "skill".
    out.push_back({fmt::format("{} packages must include a SKILL.md (agent definition) at the package root or "
                               "skills/<slug>/SKILL.md.",
                               ctx.page_type() == "app" ? "app" : "skill"),
                   std::nullopt, LintSeverity::Error});
    return out;
  }
  // The trailing slash makes the match end at a folder boundary and leaves a relative path: with
  // the package at /w/pkg, /w/pkg/skills/a/SKILL.md is shown as skills/a/SKILL.md. A path without
  // this prefix is shown whole.
  const std::string root = ctx.dir().native() + "/";
  for (const auto& file : files) {
    std::string shown = file.native();
    if (shown.starts_with(root)) shown.erase(0, root.size());
    // Decoding comes after the prefix is cut, so the comparison runs on raw bytes. Only messages
    // use the decoded form; the read below goes by the original path.
    shown = utf8::decode_lossy(shown);
    // A file that read_named_text refuses, such as one that is not valid UTF-8 or leads out of the
    // package, becomes empty text and so gets the frontmatter error below.
    std::string text = ctx.read_named_text(file.lexically_relative(ctx.dir()).native()).value_or("");
    if (!text.starts_with("---")) {
      out.push_back({fmt::format("{}: must start with YAML frontmatter (--- name: ... description: ... ---) before "
                                 "the markdown body.",
                                 shown),
                     std::nullopt, LintSeverity::Error});
      continue;
    }
    auto fm = parse_skill_frontmatter(text);
    if (!fm) {
      out.push_back({fmt::format("{}: frontmatter not closed (missing terminating ---).", shown), std::nullopt,
                     LintSeverity::Error});
      continue;
    }
    bool has_name = fm->name.has_value();
    bool has_description = fm->description.has_value();
    // Both fields were recovered, so the file still loads; the most it can earn is a warning that
    // the strict YAML parse failed.
    if (has_name && has_description) {
      if (!fm->yaml_ok)
        out.push_back({fmt::format("{}: frontmatter is not strict-valid YAML (likely an unquoted value with a "
                                   "colon-space). It parses via fallback, but strict readers can still 0-byte it. "
                                   "Run `zorv-wiki pkg lint --fix` to rewrite the field as a block scalar without "
                                   "changing the text.",
                                   shown),
                       std::nullopt, LintSeverity::Warning});
      continue;
    }
    // Reached only when at least one field is absent, so the last arm means that the description
    // alone is missing.
    std::string_view missing = !has_name && !has_description ? "name and description" : !has_name ? "name"
                                                                                                  : "description";
    out.push_back({fmt::format("{}: frontmatter would load as 0 bytes ({} not recoverable even by a tolerant parser). "
                               "Make name and description non-empty.",
                               shown, missing),
                   std::nullopt, LintSeverity::Error});
  }
  return out;
}

// Looks only at the SKILL.md in the package root. When that file cannot be read or has no matching
// version line, the rule stays silent.
std::vector<LintIssue> lint_skill_version(LintContext& ctx) {
  auto text = ctx.read_named_text("SKILL.md");
  if (!text) return {};
  // Compiled once, on the first call. With (?m) the anchors work per line, and the first matching
  // line anywhere in the file counts, not just one inside the frontmatter. Quotes are optional:
  // version: "1.4.0" captures 1.4.0, while version: 1.4.0 beta does not match, since only
  // whitespace may follow the value.
  static const RE2 version("(?m)^version:[" ZW_LINT_WS "]*['\"]?([^'\"" ZW_LINT_WS "]+)['\"]?[" ZW_LINT_WS "]*$");
  std::string found;
  if (!RE2::PartialMatch(*text, version, &found)) return {};
  auto manifest = manifest_version(ctx.manifest());
  // The texts must be identical, so 1.4 and 1.4.0 count as different. A manifest without a version
  // also falls through to the warning, where it is shown as "?".
  if (manifest && *manifest == found) return {};
  return {{fmt::format("SKILL.md version ({}) doesn't match package.json version ({}). Bump them together.", found,
                       manifest.value_or("?")),
           std::nullopt, LintSeverity::Warning}};
}

// Checks triggers, pitch and sample prompts in turn and gathers the findings in one list. The
// early returns further down concern only the prompts and keep what was already found.
std::vector<LintIssue> lint_discovery_fields(LintContext& ctx) {
  std::vector<LintIssue> out;
  auto triggers = json::string_elements(ctx.member("discovery_triggers"));
  // Placeholders are looked for in the raw list, before cleaning. The break keeps this to one
  // finding however many entries match.
  for (const auto& t : triggers)
    if (is_trigger_placeholder(t)) {
      out.push_back({"discovery_triggers still holds pkg init's placeholder (\"replace with a few short everyday "
                     "phrasings ...\"): replace it with real phrasings a user would say.",
                     "DISCOVERY_PLACEHOLDER", LintSeverity::Error});
      break;
    }
  // The thresholds below apply to this cleaned list, not to the number of entries written in
  // package.json.
  auto usable = clean_discovery_triggers(triggers, ctx.slug());
  std::string remark =
      ctx.slug() ? fmt::format(" (a bare \"use {}\" does not count: nobody asks for a tool that way)", *ctx.slug()) : "";
  // One or two usable triggers give a warning, none gives an error, and three or more pass without
  // a finding.
  if (usable.size() == 1 || usable.size() == 2) {
    out.push_back({fmt::format("only {} discovery trigger(s) that count; add a few more everyday phrasings ({} or "
                               "more) so more of the ways people ask find this page{}.",
                               usable.size(), kMinTriggers, remark),
                   "DISCOVERY_REQUIRED", LintSeverity::Warning});
  } else if (usable.empty()) {
    out.push_back({fmt::format("{}: this app/skill is unfindable. `zorv-wiki discover find` and the discovery prompt "
                               "hook match only these phrases, so add {} or more short everyday phrasings a user "
                               "would actually say (e.g. \"connect via rustdesk\", \"remote into my machine\") to "
                               "{}{}. A live page takes them without a republish: zorv-wiki discover triggers "
                               "<owner>/<slug> --add \"...\".",
                               triggers.empty() ? "no discovery_triggers" : "no discovery_triggers that count",
                               kMinTriggers, kManifestNote, remark),
                   "DISCOVERY_REQUIRED", LintSeverity::Error});
  }
  // A pitch that is not a string is treated like a missing one. The placeholder and the blank case
  // cannot both be reported, because a blank text does not start with the placeholder.
  const Json* pitch = ctx.member("discovery_pitch");
  bool pitch_text = pitch && pitch->is_string();
  if (pitch_text && starts_as_placeholder(pitch->get_ref<const std::string&>(), kPitchPlaceholder))
    out.push_back({"discovery_pitch is still pkg init's placeholder (\"One line: when should an agent reach for "
                   "...?\"): write the one line yourself.",
                   "DISCOVERY_PLACEHOLDER", LintSeverity::Error});
  if (!pitch_text || utf8::trim(pitch->get_ref<const std::string&>()).empty())
    out.push_back({fmt::format("no discovery_pitch: add a one-line \"when to use this\" to {}.", kManifestNote),
                   std::nullopt, LintSeverity::Warning});
  const Json* prompts = ctx.member("sample_prompts");
  // The later checks index and iterate an array, so a missing or differently typed value has to
  // leave here.
  if (!prompts || !prompts->is_array()) {
    // The doubled braces are fmt escapes that print as single ones. The message for an empty list
    // does not go through fmt::format and so writes them once.
    out.push_back({fmt::format("no sample_prompts: add a few {{ label, prompt }} objects to {}; label = short button "
                               "text, prompt = a real user utterance.",
                               kManifestNote),
                   std::nullopt, LintSeverity::Warning});
    return out;
  }
  if (prompts->empty()) {
    out.push_back({"sample_prompts is empty: add a few { label, prompt } objects.", std::nullopt, LintSeverity::Warning});
    return out;
  }
  std::string bad;
  // Collects the zero-based positions of bad entries for a single finding. For ["hi", {"label":
  // "a", "prompt": "b"}, {"label": "a"}] the list reads "0, 2".
  for (std::size_t i = 0; i < prompts->size(); ++i) {
    const Json& el = (*prompts)[i];
    if (el.is_object() && non_blank_string(el, "label") && non_blank_string(el, "prompt")) continue;
    if (!bad.empty()) bad += ", ";
    bad += std::to_string(i);
  }
  if (!bad.empty())
    out.push_back({fmt::format("sample_prompts entries must be {{ label, prompt }} objects, not bare strings or "
                               "partial objects (a string renders as [object Object] on the page). Fix entries at "
                               "index: {}.",
                               bad),
                   std::nullopt, LintSeverity::Error});
  // A separate pass, so an entry with a blank label and the example prompt counts in both
  // findings. Entries of the wrong shape are skipped here because the pass above already listed
  // them.
  for (const auto& el : *prompts) {
    if (!el.is_object()) continue;
    auto p = el.find("prompt");
    if (p == el.end() || !p->is_string()) continue;
    if (!starts_as_placeholder(p->get_ref<const std::string&>(), kPromptPlaceholder)) continue;
    out.push_back({"sample_prompts still holds pkg init's example (\"a real user utterance that should surface ...\"): "
                   "replace it with real prompts a user would type.",
                   "DISCOVERY_PLACEHOLDER", LintSeverity::Error});
    break;
  }
  return out;
}

// Counts what is left after trimming, cutting to 120 characters and lowering. "Push Files" and "
// push files " count once, as do two long phrases that differ only after the 120th character.
std::vector<LintIssue> lint_trigger_cap(LintContext& ctx) {
  std::set<std::string> distinct;
  for (const auto& t : json::string_elements(ctx.member("discovery_triggers"))) {
    std::string_view trimmed = utf8::trim(t);
    if (trimmed.empty()) continue;
    distinct.insert(utf8::to_lower(utf8::take_chars(trimmed, 120)));
  }
  if (distinct.size() <= kMaxTriggers) return {};
  return {{fmt::format("package.json has {} discovery triggers; the most a page can carry is {}. Keep the phrasings a "
                       "user would actually type and drop near-duplicates and keyword lists.",
                       distinct.size(), kMaxTriggers),
           "TRIGGERS_CAP", LintSeverity::Error}};
}

// Judges each real folder under skills/ by the wording of its skill's name and description, and
// gives it at most one finding.
std::vector<LintIssue> lint_skill_folders(LintContext& ctx) {
  // Phrases are searched as plain substrings of lowered text, so they must be lower case, and
  // "fixture" also hits "fixtures". Their order decides which phrase the message quotes.
  static constexpr std::string_view kPublish[] = {
      "cut a release",   "cut the release", "publish this app", "publish the app",  "publish this package",
      "bump the version", "version bump",   "republish",        "release process",  "update the hero",
      "dist-tag",        "gh release",      "git tag",          "changelog",        "upload the binary",
      "upload binaries"};
  static constexpr std::string_view kDev[] = {
      "test suite",   "run the test",  "run tests",    "unit test",     "integration test", "end-to-end test",
      "e2e test",     "cross-compile", "recompile",    "rebuild the",   "debug the",        "regenerate",
      "fixture",      "benchmark",     "cargo test",   "npm test",      "pytest",           "code coverage",
      "run the build", "compile the",  "local dev"};
  std::vector<LintIssue> out;
  auto names = list_folder_names(ctx.dir() / "skills");
  if (!names) return out;
  auto confirmed = json::string_elements(ctx.member("confirmed_user_skills"));
  for (const auto& name : *names) {
    struct stat st;
    // A linked folder never ships, so it is not judged.
    if (::lstat((ctx.dir() / "skills" / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // The confirmation must equal the folder name exactly, including case. It is tested before the
    // file is read, so a confirmed folder costs no parsing.
    if (std::find(confirmed.begin(), confirmed.end(), name) != confirmed.end()) continue;
    // A folder whose SKILL.md cannot be read, or whose frontmatter does not parse, is passed over
    // without a finding here.
    auto text = ctx.read_named_text("skills/" + name + "/SKILL.md");
    if (!text) continue;
    auto fm = parse_skill_frontmatter(*text);
    if (!fm) continue;
    // The body of the file is not searched. A missing name or description counts as empty, so the
    // other one is still judged.
    std::string haystack = utf8::to_lower(fm->name.value_or("") + " " + fm->description.value_or(""));
    std::string shown = utf8::decode_lossy(name);
    std::string confirm = fmt::format(
        "If it really is a user skill, confirm it by adding \"{}\" to `confirmed_user_skills` in package.json (or "
        "publish with --skip-lint).",
        shown);
    // Returns the first phrase in list order, not the earliest in the text. The view points into
    // the static tables, so it stays valid after the call.
    auto hit = [&](std::span<const std::string_view> words) -> std::optional<std::string_view> {
      for (auto w : words)
        if (haystack.find(w) != std::string::npos) return w;
      return std::nullopt;
    };
    // Publish phrases take precedence: "cut a release and run tests" is reported as a PUBLISH
    // skill for "cut a release", and the dev list is not consulted.
    if (auto w = hit(kPublish)) {
      out.push_back({fmt::format("skills/{} reads like a PUBLISH skill (its description mentions \"{}\"), but skills/ "
                                 "SHIPS in the install tarball to every user. Move it to publish-skills/ (it stays on "
                                 "the page as source but never installs). {}",
                                 shown, *w, confirm),
                     std::nullopt, LintSeverity::Error});
    } else if (auto w2 = hit(kDev)) {
      out.push_back({fmt::format("skills/{} reads like a DEV skill (its description mentions \"{}\"), but skills/ "
                                 "SHIPS in the install tarball to every user. Move it to dev-skills/ (it stays on the "
                                 "page as source but never installs). {}",
                                 shown, *w2, confirm),
                     std::nullopt, LintSeverity::Error});
    }
  }
  return out;
}

}  // namespace zw
