// Hero, title and tags.
#include <fmt/core.h>

#include "core/lint/hero_ops.h"
#include "core/lint/rules.h"
#include "core/lint/utilities.h"
#include "core/package_files/ignore.h"
#include "core/package_files/package_files.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// A manifest path exists only as the tarball would ship it (inside the package, a regular file).
bool package_file_exists(const LintContext& ctx, std::string_view path) {
  // Both tests must pass: a file can be present in the folder and still be kept out of the
  // tarball, and for the hero rules that counts as missing.
  return is_plain_package_file(ctx.dir(), path) && !hero_left_out_reason(ctx.dir(), path);
}

// Why a declared hero that is there does not ship, as the end of a sentence; empty when it ships
// or is not there at all.
std::string why_missing(const LintContext& ctx, std::string_view path) {
  // Either check is enough to show that something is there to explain. The result carries its own
  // leading space and brackets, so callers put it straight after "package" in their message.
  if (resolve_package_file(ctx.dir(), path) || is_plain_package_file(ctx.dir(), path))
    if (auto why = hero_left_out_reason(ctx.dir(), path)) return " (" + *why + ")";
  return {};
}

// Both helpers leave the issue code empty; rules that have a code write it at the start of the
// message.
LintIssue error(std::string message) { return {std::move(message), std::nullopt, LintSeverity::Error}; }
LintIssue warning(std::string message) { return {std::move(message), std::nullopt, LintSeverity::Warning}; }

// True for lower-case ASCII letters, digits and at least one dash: "my-tool" passes, while "tool"
// has no dash and "My-Tool" has capitals. An empty text is false.
bool slug_shaped(std::string_view t) {
  bool dash = false;
  for (char c : t) {
    if (c == '-') {
      dash = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return dash;
}

}  // namespace

// One string tag that is not blank is enough to pass. A missing tags member, a non-array, and an
// array of blanks or other types all end in the same error.
std::vector<LintIssue> lint_tags(LintContext& ctx) {
  const Json* tags = ctx.member("tags");
  if (tags && tags->is_array())
    for (const auto& t : *tags)
      if (t.is_string() && !utf8::trim(t.get_ref<const std::string&>()).empty()) return {};
  return {error(
      "No tags set. Add a 'tags' array to package.json (e.g. [\"cli\", \"pcb\"]): apps, skills, and components are "
      "unfindable in search without them.")};
}

// Tries the hero shapes in order and stops at the first that applies: a declared path, a full
// billboard, then an undeclared image found on disk. A declared path settles the matter alone, so
// a missing file is an error even if another hero image exists.
std::vector<LintIssue> lint_hero(LintContext& ctx) {
  const Json* hero = ctx.member("hero");
  if (auto path = json::string_field(hero, "path")) {
    if (package_file_exists(ctx, *path)) return {};
    return {error(fmt::format(
        "hero.path \"{}\" is declared but the file is missing from the package{}. Generate it in Luma Forge and save "
        "it at that path (new app/skill heroes must carry the forge's provenance stamp).",
        *path, why_missing(ctx, *path)))};
  }
  auto headline = json::string_field(hero, "headline");
  auto subhead = json::string_field(hero, "subhead");
  auto screenshot = json::string_field(hero, "screenshot");
  // All three must be strings to count as a billboard; a partial one falls through to the search
  // for an image on disk.
  if (headline && subhead && screenshot) {
    if (!package_file_exists(ctx, *screenshot))
      return {error(fmt::format("hero.screenshot \"{}\" is declared but missing from the package{}. Add the "
                                "screenshot file so the billboard can be composed.",
                                *screenshot, why_missing(ctx, *screenshot)))};
    // The screenshot is checked first, so a billboard gets either the missing-file error or this
    // warning, not both. Other page types may keep the shape without comment.
    if (ctx.page_type() == "app" || ctx.page_type() == "skill")
      return {warning(
          "hero uses the composed-billboard shape ({ headline, subhead, screenshot }), which is retired for new "
          "app/skill heroes: a NEW page's publish will be rejected with LUMA_FORGE_REQUIRED. Generate the hero in "
          "Luma Forge and switch to hero: { \"path\": \"docs/hero.png\" }. Existing pages republishing a "
          "grandfathered billboard are unaffected.")};
    return {};
  }
  if (find_hero_image(ctx.dir())) return {};
  return {error(
      "No hero. Generate one in Luma Forge (zorv-wiki pkg install zorv/luma-forge; pose, Generate, save the 2000x1250 "
      "PNG as docs/hero.png) and declare hero: { \"path\": \"docs/hero.png\" } in package.json. New app/skill heroes "
      "must be forge-generated; the server rejects anything else with LUMA_FORGE_REQUIRED. (Republishing from an "
      "extracted tarball? The hero is a page asset excluded via files[], so it is not in the tarball -- copy it back "
      "into the source dir before publishing.)")};
}

// Applies only when both texts are there, and checks each by itself, so two errors are possible.
std::vector<LintIssue> lint_hero_text_length(LintContext& ctx) {
  std::vector<LintIssue> out;
  const Json* hero = ctx.member("hero");
  auto headline = json::string_field(hero, "headline");
  auto subhead = json::string_field(hero, "subhead");
  if (!headline || !subhead) return out;
  constexpr std::size_t kMin = 4;
  // Counts characters after trimming, not bytes: "  Hi  " counts as 2 and fails, while four
  // accented letters pass. The message shows the text untrimmed.
  if (utf8::char_count(utf8::trim(*headline)) < kMin)
    out.push_back(error(fmt::format(
        "hero.headline \"{}\" is too short: the registry requires a billboard headline of at least {} characters and "
        "otherwise rejects the publish with a misleading \"a hero is required\" error.",
        *headline, kMin)));
  if (utf8::char_count(utf8::trim(*subhead)) < kMin)
    out.push_back(error(fmt::format(
        "hero.subhead \"{}\" is too short: the registry requires a meaningful billboard subhead (at least {} "
        "characters).",
        *subhead, kMin)));
  return out;
}

std::vector<LintIssue> lint_hero_in_readme(LintContext& ctx) {
  auto image = json::string_field(ctx.member("hero"), "screenshot");
  if (!image) image = find_hero_image(ctx.dir());
  // An empty image text is in every README: it names no image, so nothing is embedded.
  if (!image || image->empty()) return {};
  auto readme = ctx.read_named_text("README.md");
  if (!readme) return {};
  bool embedded = readme->find(*image) != std::string::npos;
  // The README may reach the image by another route, such as a full URL, so the bare file name is
  // tried next. For "docs/hero.png" that is "hero.png". The name must hold "hero", because a
  // common one like "main.png" could belong to a different picture.
  if (!embedded) {
    std::size_t slash = image->rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(*image) : std::string_view(*image).substr(slash + 1);
    embedded = !name.empty() && utf8::to_lower(name).find("hero") != std::string::npos &&
               readme->find(name) != std::string::npos;
  }
  if (!embedded) return {};
  return {warning(fmt::format(
      "HERO_IN_README: the hero image ({}) is embedded in README.md, but the page renders the hero above the README "
      "automatically. Drop it from the body and use other screenshots.",
      *image))};
}

// Judges one title, the first of the four keys that holds a string, so name is looked at only when
// the other three hold none.
std::vector<LintIssue> lint_display_title(LintContext& ctx) {
  std::optional<std::string> raw;
  for (std::string_view key : {"title", "displayName", "display_name", "name"}) {
    const Json* v = ctx.member(key);
    if (v && v->is_string()) {
      raw = v->get<std::string>();
      break;
    }
  }
  if (!raw) return {};
  // This makes a trimmed copy, so the comparisons and the message both use the title without outer
  // blanks.
  std::string title(utf8::trim(*raw));
  if (title.empty()) return {};
  const auto& slug = ctx.slug();
  bool has_slug = slug && !slug->empty();
  // Three separate signs: equal to the slug whatever the ASCII case, shaped like a slug, or
  // starting with "zorv-" in any case. The second works without a known slug, and the third
  // catches "Zorv-Thing", which has capitals and so is not slug-shaped.
  bool looks_raw = (has_slug && ascii_iequals(title, *slug)) || slug_shaped(title) ||
                   utf8::to_lower(title).starts_with("zorv-");
  if (!looks_raw) return {};
  // The suggestion is built from the real slug when there is one, since the title may differ from
  // it; otherwise from the title itself.
  return {warning(fmt::format(
      "TITLE_IS_SLUG: the display title \"{}\" looks like a raw slug. Use a human title (Title Case, keep the Zorv "
      "prefix, expand initialisms like USB/EDA/KiCad), e.g. \"{}\". This text is shown on the page header, "
      "homepage, and in search.",
      title, humanize_slug(has_slug ? *slug : title)))};
}

// Gives one warning for each declared hero that exists but that the files patterns do not match.
// Without a files array there is no allowlist to miss, so the rule says nothing.
std::vector<LintIssue> lint_hero_files_listed(LintContext& ctx) {
  std::vector<LintIssue> out;
  auto heroes = declared_hero_paths(ctx.value());
  const Json* files = ctx.member("files");
  if (heroes.empty() || !files || !files->is_array()) return out;
  std::vector<std::string> entries;
  for (const auto& e : *files)
    if (e.is_string()) entries.push_back(e.get<std::string>());
  // The entries are compiled once as a single list, and each hero is tested against the list as a
  // whole rather than entry by entry.
  PatternList list = pattern_list(entries);
  for (const auto& hero : heroes) {
    // A hero that is absent or held back is skipped: adding it to files would not make it ship,
    // and lint_hero reports a declared path that is missing.
    if (!package_file_exists(ctx, hero) || pattern_list_matches(list, hero)) continue;
    out.push_back(warning(fmt::format(
        "HERO_NOT_IN_FILES: hero \"{}\" is declared but the files[] allowlist does not match it, so the tarball ships "
        "without it (dropped before the media policy even sees it, excluded_media stays empty). A NEW page's first "
        "publish then fails LUMA_FORGE_REQUIRED with no hero at all. Add \"{}\" or its folder glob to files[].",
        hero, hero)));
  }
  return out;
}

}  // namespace zw
