// README rules: presence and length, inline images, video, raw render links, HTML shadowing.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/core.h>
#include <re2/re2.h>

#include "core/lint/rules.h"
#include "core/package_files/package_files.h"
#include "platform/unicode.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Counts without overlap. The needle must not be empty: the position would then never advance and
// the loop would not end.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// For patterns built from manifest text. RE2 logs a pattern it cannot compile unless told
// otherwise, and the caller tests ok() itself.
RE2::Options quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace

// Goes from the gravest problem down and returns at the first that leaves no text to judge: no
// README, a link, or an empty file. The length and screenshot checks therefore always have text in
// hand.
std::vector<LintIssue> lint_readme(LintContext& ctx) {
  std::vector<LintIssue> out;
  std::vector<std::string> kept;
  for (auto& name : list_folder_names(ctx.dir()).value_or(std::vector<std::string>{}))
    if (RE2::PartialMatch(name, readme_regex())) kept.push_back(std::move(name));
  std::optional<std::string> readme;
  for (const auto& n : kept)
    if (ascii_lower(n) == "readme.md") {
      readme = n;
      break;
    }
  auto private_it = std::find_if(kept.begin(), kept.end(), [](const std::string& n) {
    return utf8::to_lower(utf8::decode_lossy(n)).find(".private.") != std::string::npos;
  });
  if (private_it != kept.end() && readme)
    out.push_back({"A readme.private.* only renders for authorized viewers (owner/org members), like private source. "
                   "The public Overview shows the public/bare readme.",
                   std::nullopt, LintSeverity::Warning});
  if (!readme) {
    out.push_back({"README.md is required to publish: add one describing the package. It renders under any "
                   "readme.html and is what search indexing and non-HTML contexts read.",
                   std::nullopt, LintSeverity::Error});
    return out;
  }
  // lstat looks at the link itself, where stat would follow it. This must come before the read,
  // because read_named_text gives nothing for a link and the finding would then wrongly say the
  // file is empty.
  if (struct stat st {}; ::lstat((ctx.dir() / *readme).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    out.push_back({fmt::format("{} is a link, and links never ship: the tarball would have no README.md. Replace the "
                               "link with the file itself.",
                               *readme),
                   std::nullopt, LintSeverity::Error});
    return out;
  }
  // A README that cannot be read or is not valid UTF-8 becomes the empty string here, and so ends
  // in the empty-README error below.
  std::string text = ctx.read_named_text(*readme).value_or("");
  std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) {
    out.push_back({"README.md is empty: it must describe the package to publish.", std::nullopt, LintSeverity::Error});
    return out;
  }
  std::size_t chars = utf8::char_count(trimmed);
  // Counts characters of the trimmed text, not bytes: 199 draws the warning and 200 does not.
  if (chars <= 199)
    out.push_back({fmt::format("README.md is only {} chars; aim for at least 200 with a real description and examples.",
                               chars),
                   std::nullopt, LintSeverity::Warning});
  if (ctx.page_type() == "skill" || ctx.page_type() == "app") {
    // Only Markdown images with a non-empty target count, such as `![shot](a.png)`; an `<img` tag
    // does not, though lint_readme_images accepts it.
    static const RE2 image("!\\[[^\\]]*\\]\\([^)]+\\)");
    if (!RE2::PartialMatch(text, image))
      out.push_back({"README.md has no inline screenshots. Visual context dramatically improves discoverability.",
                     std::nullopt, LintSeverity::Warning});
  }
  return out;
}

std::vector<LintIssue> lint_readme_images(LintContext& ctx) {
  auto text = ctx.read_named_text("README.md");
  if (!text) return {};
  // Counts markers, so one `![` and one `<img` together reach the required two. When the text
  // cannot be had the rule stays silent, since lint_readme already covers that case.
  std::size_t sum = count_occurrences(*text, "![") + count_occurrences(*text, "<img");
  if (sum >= 2) return {};
  return {{fmt::format("README has only {} inline image(s). Add 2+ screenshots of the tool in action "
                       "(empty/loaded/error states), sized to 760px.",
                       sum),
           std::nullopt, LintSeverity::Warning}};
}

std::vector<LintIssue> lint_readme_video(LintContext& ctx) {
  auto text = ctx.read_named_text("README.md");
  if (!text) return {};
  // Case is ignored and a bare mention is enough: the word "YouTube" in a sentence satisfies the
  // rule without any embedded player.
  static const RE2 video("(?i)<video|\\.webm|\\.mp4|youtube|vimeo|<iframe");
  if (RE2::PartialMatch(*text, video)) return {};
  return {{"README has no video. A walkthrough with voiceover and chapters dramatically improves a listing; record "
           "one and embed it.",
           std::nullopt, LintSeverity::Warning}};
}

std::vector<LintIssue> lint_raw_render_links(LintContext& ctx) {
  std::vector<LintIssue> out;
  if (!ctx.slug()) return out;
  const std::string& slug = *ctx.slug();
  // Without an org or owner string in the manifest, any single path segment is accepted as the
  // owner. An org takes precedence over an owner.
  std::string owner = "[^/" ZW_LINT_WS ")]+";
  const Json* org = ctx.member("org");
  const Json* owner_field = ctx.member("owner");
  if (org && org->is_string()) {
    owner = RE2::QuoteMeta(org->get_ref<const std::string&>());
  } else if (owner_field && owner_field->is_string()) {
    owner = RE2::QuoteMeta(owner_field->get_ref<const std::string&>());
  }
  // Concatenated, not formatted: the class text holds braces of its own.
  std::string pattern = "(?i)(?:https?://[^/" ZW_LINT_WS ")]+)?/(" + owner + ")/" + RE2::QuoteMeta(slug) +
                        "/render/([^" ZW_LINT_WS ")\"'#?]+\\.(?:md|markdown))";
  // With owner "lab" and slug "tool", the text `/lab/tool/render/docs/a.md` gives "lab" as group 1
  // and "docs/a.md" as group 2. QuoteMeta makes a dot in a slug match only a dot.
  RE2 re(pattern, quiet());
  if (!re.ok()) return out;
  for (const auto& entry : ctx.files().selected) {
    const std::string& path = entry.text;
    std::string lower = ascii_lower(path);
    if (!lower.ends_with(".md") && !lower.ends_with(".markdown")) continue;
    auto text = ctx.read_text(entry);
    if (!text) continue;
    std::optional<std::string> owner_text;
    std::vector<std::string> linked;
    re2::StringPiece input(*text);
    re2::StringPiece m[3];
    std::size_t pos = 0;
    while (pos <= text->size() && re.Match(input, pos, text->size(), RE2::UNANCHORED, m, 3)) {
      // Taken from the first match, the same one that supplies linked.front(), so the path quoted
      // in the fix pairs an owner and a file that appear together in the document.
      if (!owner_text) owner_text = std::string(m[1].data(), m[1].size());
      std::string link(m[2].data(), m[2].size());
      if (std::find(linked.begin(), linked.end(), link) == linked.end()) linked.push_back(std::move(link));
      // The match points into text, so the pointer difference is its offset. The next line moves
      // past the match, or by at least one character, so the loop must end.
      std::size_t end = static_cast<std::size_t>(m[0].data() - text->data()) + m[0].size();
      pos = end > pos ? end : pos + 1;
    }
    if (linked.empty()) continue;
    const std::string listed = join_first(linked, ", ", 8);
    // The ellipsis appears from the ninth distinct link on; repeated links were already merged
    // above.
    std::string tail = linked.size() > 8 ? ", ..." : "";
    bool one = linked.size() == 1;
    const std::string& first = linked.front();
    out.push_back({fmt::format("{} links {} through the raw route, which opens as raw text: {}{}. Link {} by repo "
                               "path instead ({}); the renderer rewrites that to the Files-tab viewer, which renders "
                               "it. Fix: replace /{}/{}/render/{} with the relative path {} in {}.",
                               path, one ? "a Markdown document" : "Markdown documents", listed, tail,
                               one ? "it" : "them", first, *owner_text, slug, first, first, path),
                   "README_RAW_RENDER_LINK", LintSeverity::Warning});
  }
  return out;
}

std::vector<LintIssue> lint_readme_shadowed(LintContext& ctx) {
  auto names = list_folder_names(ctx.dir());
  if (!names) return {};
  std::vector<std::string> lower;
  // Lower-cased copies are what the tests and the message use, so README.HTML on disk is reported
  // as readme.html.
  for (const auto& n : *names) lower.push_back(utf8::to_lower(utf8::decode_lossy(n)));
  if (std::find(lower.begin(), lower.end(), "readme.md") == lower.end()) return {};
  auto it = std::find_if(lower.begin(), lower.end(),
                         [](const std::string& n) { return n == "readme.public.html" || n == "readme.html"; });
  if (it == lower.end()) return {};
  const std::string& s = *it;
  return {{fmt::format("README_SHADOWED: both README.md and {} are in the publish tree. {} is what renders on the "
                       "page, so edits to README.md will not be visible. Edit {}, or remove it to fall back to "
                       "README.md.",
                       s, s, s),
           std::nullopt, LintSeverity::Warning}};
}

}  // namespace zw
