#include "commands/common/post_body.h"

#include "commands/common/input_text.h"

namespace zw {

Result<std::optional<std::string>> read_post_body(const std::optional<std::string>& body,
                                                  const std::optional<std::string>& body_file, const HelperIo& io) {
  if (body) {
    check_body_looks_like_path(*body, io);
    return body;
  }
  if (!body_file) return std::optional<std::string>();
  InputTextOptions options;
  options.dash_reads_stdin = false;
  Result<std::string> text = read_input_text(*body_file, options);
  if (!text) return Error::format("cannot read --body-file {}: {}", *body_file, text.error().text());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace zw
