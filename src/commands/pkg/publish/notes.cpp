/*
 * Makes the hints that surround a publish and filters the lists the run works with. Most functions
 * take data already gathered and return a hint, or nothing when there is nothing to say, leaving
 * printing to the caller. A few go outside: media sizes come from the file system, the prose
 * checker is run as a child process, and package files are read after their path is resolved. The
 * test for hero rejections works in two stages, first blanking the slug and then scanning for
 * whole words.
 */
#include "commands/pkg/publish/notes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include <fmt/core.h>

#include "core/lint/lint.h"
#include "core/package_files/package_files.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::publish {

namespace {

// Covers absent, wrongly typed and empty values in one test, so callers can pass the result of
// json::find directly.
bool non_empty_array(const Json* value) { return value != nullptr && value->is_array() && !value->empty(); }

void drop_code(Hints& hints, std::string_view code) {
  std::erase_if(hints, [&](const Hint& h) { return h.code == code; });
}

// Replaces each occurrence of the slug with one space. With slug "hero-lamp", "hero-lamp needs a
// hero" becomes "  needs a hero", so only the real mention is left. The space keeps the text on
// either side from joining into a new word.
std::string blank_slug(std::string_view text, std::string_view slug) {
  // An empty slug is found at every position without moving `pos` forward, so the loop would never
  // end.
  if (slug.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto at = text.find(slug, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += ' ';
    pos = at + slug.size();
  }
  // Adds what follows the last match, or the whole text when there was none.
  out.append(text.substr(pos));
  return out;
}

bool is_hero_word(std::string_view word) {
  // The length test makes the indexing below valid for both strings and rejects longer words such
  // as "heroes".
  if (word.size() != 4) return false;
  constexpr std::string_view hero = "hero";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = word[i];
    // Lowers ASCII letters only: 'H' is 72 and becomes 104, 'h'. Other bytes are compared as they
    // are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != hero[i]) return false;
  }
  return true;
}

// Whether some word of `text` (a longest run of letters and numbers, Unicode included) is "hero".
bool has_hero_word(std::string_view text) {
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    // The scalar's first byte is remembered because next_scalar moves `pos` past it; a word that
    // ends here must stop before this scalar.
    const std::size_t at = pos;
    const auto c = utf8::next_scalar(text, pos);
    // Bytes that do not decode count as a separator. Digits are word characters, so "hero2" is one
    // word and does not match, while "hero.image" splits and does.
    const bool word_char = c && utf8::is_alphanumeric(*c);
    if (word_char && !in_word) {
      start = at;
      in_word = true;
    } else if (!word_char && in_word) {
      if (is_hero_word(text.substr(start, at - start))) return true;
      in_word = false;
    }
  }
  // A word that runs to the end of the text meets no separator, so it is tested here.
  return in_word && is_hero_word(text.substr(start));
}

// Gives just the ending, and gives it for 0 as well as for 2 or more.
std::string plural(std::uint64_t n, std::string_view many) { return n == 1 ? std::string() : std::string(many); }

}  // namespace

std::optional<Hint> media_kept_out_note(const std::filesystem::path& dir, std::span<const std::string> paths) {
  if (paths.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& path : paths) {
    struct stat st {};
    // stat follows links, so a linked file adds its target's size. The check for a positive size
    // comes before the cast to unsigned.
    if (::stat((dir / path).c_str(), &st) == 0 && st.st_size > 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  // Adding 512 before dividing rounds to the nearest kilobyte: 1535 bytes give 2047 / 1024 = 1,
  // and 1536 give 2048 / 1024 = 2. The sum is rounded once, not file by file.
  Hint hint = hints::make_info_hint("MEDIA_EXCLUDED",
                                    fmt::format("kept {} page-asset media file(s) ({} KB) out of the tarball: {}",
                                                paths.size(), (total + 512) / 1024, join(paths, ", ")));
  return hints::add_hint_action(std::move(hint),
                                "hero/screenshots/videos are page assets served from the page, not install payload; "
                                "pass --include-media if a package genuinely needs one at runtime");
}

std::optional<Hint> prose_style_hint(std::string_view file_name, std::string_view child_stdout) {
  auto doc = json::parse(child_stdout);
  if (!doc) return std::nullopt;
  const auto count = [&](std::string_view key) {
    // A missing, negative or non-integer count is read as 0, so partial checker output still gives
    // a hint for the counts it has.
    return json::non_negative_integer(json::at_pointer(*doc, fmt::format("/data/counts/{}", key))).value_or(0);
  };
  const std::uint64_t errors = count("error"), warns = count("warn"), infos = count("info");
  if (errors == 0 && warns == 0 && infos == 0) return std::nullopt;
  // Only counts above 0 are named: 2 errors, 1 warn and 0 infos read "2 em-dashes, 1 AI-tell".
  std::vector<std::string> parts;
  if (errors > 0) parts.push_back(fmt::format("{} em-dash{}", errors, plural(errors, "es")));
  if (warns > 0) parts.push_back(fmt::format("{} AI-tell{}", warns, plural(warns, "s")));
  if (infos > 0) parts.push_back(fmt::format("{} filler", infos));
  Hint hint = hints::make_warn_hint(
      "PROSE_STYLE", fmt::format("{}: {}. This reads AI-written; rewrite per the prose-style skill (no em-dashes, no "
                                 "AI-tells). See line:col with the command below.",
                                 file_name, join(parts, ", ")));
  return hints::add_hint_cmd_owned(std::move(hint), fmt::format("prose-lint {}", file_name));
}

// The files are handled one after the other, each in its own run of the checker, and each can add
// at most one hint under its short name.
Hints prose_lint_readme(const std::filesystem::path& dir, std::string_view program) {
  Hints out;
  for (const char* name : {"README.md", "SKILL.md"}) {
    const std::filesystem::path file = dir / name;
    struct stat st {};
    // A file that cannot be examined is skipped, and the loop goes on to the next name.
    if (::stat(file.c_str(), &st) != 0) continue;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) continue;
    process::Options options;
    // An absolute path begins with "/", so the checker never reads it as an option.
    options.argv = {std::string(program), "--json", absolute.string()};
    // With no input attached, the checker cannot sit waiting on the user's terminal.
    options.stdin_stream = process::Stream::null;
    options.stdout_stream = process::Stream::capture;
    options.stderr_stream = process::Stream::capture;
    auto outcome = process::run(options);
    // Leaves with an empty list, so a hint already collected for README.md is dropped too if the
    // second run cannot start.
    if (!outcome) return {};
    if (auto hint = prose_style_hint(name, outcome->out)) out.push_back(std::move(*hint));
  }
  return out;
}

// Guards come first: a body that is not an object, has a non-empty `hints` array or has a
// non-blank `hint` gives false before any error text is looked at.
bool rejection_mentions_hero(const Json& body, std::string_view slug) {
  if (!body.is_object()) return false;
  if (non_empty_array(json::find(body, "hints"))) return false;
  // A hint made only of white space is treated as absent.
  if (auto hint = json::string_field(body, "hint"); hint && !utf8::trim(*hint).empty()) return false;
  // Texts come from both `errors` and `error`, since a body may carry either; entries of `errors`
  // that are not strings are passed over.
  std::vector<std::string> texts;
  if (const Json* errors = json::find(body, "errors"); errors != nullptr && errors->is_array())
    for (const Json& e : *errors)
      if (e.is_string()) texts.push_back(e.get<std::string>());
  if (auto error = json::string_field(body, "error")) texts.push_back(*error);
  // The slug is blanked in each text separately, so a package whose own name contains "hero" does
  // not match just by being mentioned.
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return has_hero_word(blank_slug(text, slug)); });
}

std::optional<Hint> credential_files_note(std::span<const std::string> paths) {
  if (paths.empty()) return std::nullopt;
  Hint hint = hints::make_warn_hint(
      "CREDENTIAL_FILES_LEFT_OUT",
      fmt::format("left out of the tarball {} credential file(s), which never ship by default: {}", paths.size(),
                  join(paths, ", ")));
  return hints::add_hint_action(std::move(hint),
                                "keep credentials outside the package folder; if one really belongs in the package, "
                                "name it exactly in package.json files[] (the lint then flags it for a second look)");
}

std::optional<Hint> generated_skipped_note(std::span<const std::string> paths) {
  if (paths.empty()) return std::nullopt;
  Hint hint = hints::make_info_hint(
      "PUBLISH_GENERATED_SKIPPED",
      fmt::format("left out of the tarball {} file(s) the registry generates for this molecule page, which it refuses "
                  "in a publish: {}",
                  paths.size(), join(paths, ", ")));
  return hints::add_hint_action(std::move(hint),
                                "the registry builds them from the sources this release carries; remove them from the "
                                "package folder (or list them in .pkgignore) to stop seeing this");
}

std::optional<Hint> release_assets_note(const Manifest& manifest, std::string_view published_ref,
                                        std::string_view version) {
  // An `assets` value that is empty or not an array counts as no declaration.
  if (!non_empty_array(json::find(manifest.value, "assets"))) return std::nullopt;
  Hint hint = hints::make_info_hint("RELEASE_ASSETS_NOT_UPLOADED",
                                    "this manifest declares release assets, but this build does not auto-upload them "
                                    "on publish");
  return hints::add_hint_cmd_owned(std::move(hint),
                                   fmt::format("zorv-wiki release upload {} {} <file> --platform <p>",
                                               hints::quote_cmd_value(published_ref), hints::quote_cmd_value(version)));
}

Hint publish_layers_note() {
  Hint hint = hints::make_info_hint(
      "PUBLISH_LAYERS",
      "published the package, and the wiki committed its files into the page repo (Files tab): files are added or "
      "updated, never removed, and page.json is merged (a hero the page already has is kept)");
  return hints::add_hint_action(std::move(hint),
                                "push what the package leaves out (screenshots, videos, source outside files[]) with "
                                "`zorv-wiki repo push`; change a hero with `zorv-wiki page hero`; ship per-platform "
                                "binaries with `zorv-wiki release upload <ref> <ver> <file> --platform <os>`");
}

std::optional<Hint> discover_tab_note(const Manifest& manifest, const Json& answer, std::string_view wiki_address,
                                      std::string_view published_ref) {
  if (!non_empty_array(json::find(manifest.value, "discovery_triggers"))) return std::nullopt;
  std::string address;
  // The answer's own address wins. In both branches trailing slashes are removed first, so a base
  // ending in "//" still yields a single slash before the next part.
  if (auto url = json::string_field(answer, "url")) {
    std::string_view base = *url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    address = fmt::format("{}/discover", base);
  } else {
    while (!wiki_address.empty() && wiki_address.back() == '/') wiki_address.remove_suffix(1);
    address = fmt::format("{}/{}/discover", wiki_address, published_ref);
  }
  return hints::make_info_hint(
      "DISCOVER_TAB", fmt::format("verify discovery ranking: the Discover tab self-tests each sample_prompt against "
                                  "live search (rank + competitors). Open {}",
                                  address));
}

std::vector<std::string> hero_lint_messages(std::span<const std::string> errors) {
  std::vector<std::string> out;
  // The full stop is part of both prefixes, so a message starting "hero image" is not picked up.
  for (const auto& e : errors)
    if (e.starts_with("No hero.") || e.starts_with("hero.")) out.push_back(e);
  return out;
}

Hints hero_required_hints(std::span<const std::string> messages) {
  Hints out;
  for (const auto& m : messages) out.push_back(hints::make_error_hint("HERO_REQUIRED", m));
  return out;
}

std::vector<Json> entries_with_non_null_type(const Json& versions) {
  std::vector<Json> out;
  if (!versions.is_array()) return out;
  for (const Json& entry : versions) {
    const Json* type = json::find(entry, "type");
    // Only an explicit null is left out: of {"type": null}, {"type": "x"} and {}, the last two are
    // kept.
    if (type == nullptr || !type->is_null()) out.push_back(entry);
  }
  return out;
}

void drop_molecule_circuit_only(std::vector<LintIssue>& findings) {
  // The comparison is between optionals, so a finding without a code is never equal and stays.
  std::erase_if(findings, [](const LintIssue& f) { return f.code == std::optional<std::string>("MOLECULE_CIRCUIT_ONLY"); });
}

void drop_hardware_hero_required(Hints& hints) { drop_code(hints, "HARDWARE_HERO_REQUIRED"); }

void drop_skill_layout_codes(Hints& hints) { drop_code(hints, "SKILL_LAYOUT"); }

std::optional<GateFile> read_package_file(const std::filesystem::path& dir, std::string_view path) {
  // Resolution comes before the read, so a path that is refused is never opened.
  auto real = resolve_package_file(dir, path);
  if (!real) return std::nullopt;
  auto bytes = platform::read_regular_file(*real, kLintReadLimit);
  if (!bytes) return std::nullopt;
  // The result carries the path as the caller gave it, not the resolved one, so it still matches
  // the name used in the package.
  return GateFile{std::string(path), std::move(*bytes)};
}

std::string pre_read_text_or_failed(const std::optional<std::string>& reason) {
  // Only a missing reason gets the fallback; a recorded empty string is returned as it is.
  return reason.value_or("pre_read_failed");
}

}  // namespace zw::publish
