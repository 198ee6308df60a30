// The checks and notice around a posted discussion body.
#include <fmt/core.h>

#include "commands/common/body_checks.h"
#include "hints/hints.h"
#include "support/utf8.h"

namespace zw {
namespace {

bool holds_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop header has no step of its own: next_scalar moves `pos` on. Bytes that give no
    // character are passed over and do not count as white space.
    std::optional<char32_t> c = utf8::next_scalar(text, pos);
    if (c && utf8::is_white_space(*c)) return true;
  }
  return false;
}

// "C:/..." or "C:\...": at least three characters, the second ":" and the third a slash.
bool looks_like_drive_path(std::string_view text) {
  std::size_t pos = 0;
  char32_t c[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size()) return false;
    std::optional<char32_t> s = utf8::next_scalar(text, pos);
    // An undecodable piece still fills its slot, so the later characters keep their positions.
    c[i] = s.value_or(U'\uFFFD');
  }
  return c[1] == U':' && (c[2] == U'/' || c[2] == U'\\');
}

// The error_code overload does not throw, so a path that is missing or cannot be examined reads as
// "no such file". Directories give false too.
bool is_existing_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

Hint print_body_posted(std::string_view body) {
  const std::size_t n = utf8::char_count(body);
  std::string preview(utf8::take_chars(body, 160));
  // Line feeds become spaces to keep the notice on one line. Going byte by byte is fine in UTF-8,
  // where this byte never occurs inside a longer character.
  for (char& c : preview)
    if (c == '\n') c = ' ';
  // The dots appear only if something was cut: 160 characters are shown whole, 161 as the first
  // 160 and "...".
  return hints::make_info_hint("BODY_POSTED",
                               fmt::format("body posted ({} chars): {}{}", n, preview, n >= 161 ? "..." : ""));
}

BodyPathVerdict judge_body_as_path(std::string_view body, const std::optional<std::filesystem::path>& home,
                                   const std::filesystem::path& cwd) {
  BodyPathVerdict v;
  const std::string_view trimmed = utf8::trim(body);
  v.body = std::string(trimmed);
  // Text with inner white space, or of 200 characters or more, is taken as prose and never looked
  // up on disk. `rest` stays empty in this case.
  if (trimmed.empty() || holds_white_space(trimmed) || utf8::char_count(trimmed) >= 200) return v;

  std::string_view rest = trimmed;
  if (rest.starts_with('@')) rest.remove_prefix(1);
  v.rest = std::string(rest);
  std::optional<std::filesystem::path> candidate;
  if (rest.starts_with("~/")) {
    // Both characters of "~/" are dropped: a remaining "/" would make the right side absolute, and
    // the path operator would then discard the home directory. Without a home there is no
    // candidate, but the shape test below still applies.
    if (home) candidate = *home / std::string(rest.substr(2));
  } else {
    // An absolute `rest` replaces `cwd` under the same operator, so this one line serves both
    // "notes.md" and "/tmp/notes.md".
    candidate = cwd / std::string(rest);
  }
  // Existence is tested before shape, so even a plain word such as "README" names a file when the
  // working directory holds one.
  if (candidate && is_existing_regular_file(*candidate)) {
    v.kind = BodyPathVerdict::Kind::names_file;
    return v;
  }
  // The shape is judged on the text with its "@", so "@notes.md" without such a file is
  // path-shaped, while a bare "notes.md" stays literal.
  if (trimmed.starts_with('/') || trimmed.starts_with('@') || trimmed.starts_with("~/") ||
      looks_like_drive_path(trimmed))
    v.kind = BodyPathVerdict::Kind::path_shaped;
  return v;
}

Hint body_looks_like_path_hint(std::string_view trimmed_body) {
  Hint h = hints::make_warn_hint(
      "BODY_LOOKS_LIKE_PATH",
      fmt::format("the body is the single path-shaped token '{}'; it will be published literally. If you meant a "
                  "file's contents, use --body-file",
                  trimmed_body));
  return hints::add_hint_action(std::move(h), "posting anyway; re-post with --body-file <path> if this was a mistake");
}

Json body_file_reference_data(const BodyPathVerdict& verdict) {
  Json data = Json::object();
  data["body_given"] = verdict.body;
  data["resolves_to_file"] = verdict.rest;
  return data;
}

Hint body_file_reference_hint(const BodyPathVerdict& verdict) {
  Hint h = hints::make_error_hint(
      "BODY_LOOKS_LIKE_FILE_REFERENCE",
      fmt::format("--body takes LITERAL text, and '{}' is a local file: posting would publish the path string, not "
                  "the file's contents. The @file shorthand belongs to another common command-line tool, not to "
                  "zorv-wiki; a 40-line document was once lost exactly this way.",
                  verdict.body));
  h = hints::add_hint_action(std::move(h), "re-run with --body-file to post the file's contents");
  // Uses the text without the "@": a body of "@notes.md" suggests "--body-file notes.md".
  return hints::add_hint_cmd_owned(std::move(h), "--body-file " + verdict.rest);
}

Result<void> check_body_looks_like_path(std::string_view body, const HelperIo& io) {
  const BodyPathVerdict v = judge_body_as_path(body, io.home, io.cwd);
  switch (v.kind) {
    case BodyPathVerdict::Kind::literal:
      return ok();
    case BodyPathVerdict::Kind::path_shaped:
      io.err->write(hints::render_hint(body_looks_like_path_hint(v.body)) + "\n");
      return ok();
    case BodyPathVerdict::Kind::names_file:
      return output::failure(body_file_reference_data(v), {body_file_reference_hint(v)});
  }
  return ok();
}

}  // namespace zw
