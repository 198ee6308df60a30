#pragma once
// The checks and notice around a posted discussion body: a --body text that names a file or
// looks like a path, and the notice of what was posted.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/common/helper_io.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw {

// The info notice BODY_POSTED with the body's length and its first 160 characters.
Hint print_body_posted(std::string_view body);

// What a --body text that looks like a path amounts to.
struct BodyPathVerdict {
  enum class Kind { literal, path_shaped, names_file } kind = Kind::literal;
  std::string body;  // the trimmed body
  std::string rest;  // without one leading "@"
};
BodyPathVerdict judge_body_as_path(std::string_view body, const std::optional<std::filesystem::path>& home,
                                   const std::filesystem::path& cwd);
// The warning printed for a path-shaped body.
Hint body_looks_like_path_hint(std::string_view trimmed_body);
// The error data and hint of a body that names an existing file.
Json body_file_reference_data(const BodyPathVerdict& verdict);
Hint body_file_reference_hint(const BodyPathVerdict& verdict);

// Run before a --body text is posted: a body naming an existing file is refused with a printed
// end (status 1, nothing posted); a path-shaped one gets a warning on standard error and posting
// goes on.
Result<void> check_body_looks_like_path(std::string_view body, const HelperIo& io = process_helper_io());

}  // namespace zw
