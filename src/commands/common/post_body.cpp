/*
 * Supplies body text for a post, either what the user passed or what the wiki holds now.
 * read_post_body chooses between the inline text and the file, while fetch_post_body reads the
 * current body so that an edit can extend it. Failures come back as errors in the Result, which a
 * caller must check before using the text.
 */
#include "commands/common/post_body.h"

#include "commands/common/body_checks.h"
#include "commands/common/input_text.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw {

Result<std::optional<std::string>> read_post_body(const std::optional<std::string>& body,
                                                  const std::optional<std::string>& body_file, const HelperIo& io) {
  // The inline text wins: when both are given, the file is not read.
  if (body) {
    ZW_TRY_VOID(check_body_looks_like_path(*body, io));
    return body;
  }
  // An unset optional in a successful Result means neither option was given, which is not the same
  // as an empty body.
  if (!body_file) return std::optional<std::string>();
  InputTextOptions options;
  options.dash_reads_stdin = false;
  Result<std::string> text = read_input_text(*body_file, kBodyCap, options);
  if (!text) return Error::format("cannot read --body-file {}: {}", *body_file, text.error().text());
  return std::optional<std::string>(std::move(*text));
}

namespace {

Result<std::string> fetch_body_at(const ApiClient& client, ApiPath view, std::string_view pointer,
                                  std::string_view noun) {
  const std::string_view view_path = view.text();
  const JsonReply reply = ZW_TRY(client.request("GET", view));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  const Json* text = json::at_pointer(reply.body, pointer);
  // The fallback applies only when nothing is found at the pointer. A number there, for example,
  // is not replaced by the top-level body and ends in the error below.
  if (text == nullptr && reply.body.is_object()) text = json::find(reply.body, "body");
  if (text != nullptr && text->is_string()) return text->get<std::string>();
  if (text != nullptr && text->is_null()) return std::string();
  return Error::format(
      "cannot add the attachments: the {} view (GET {}) shows no current body text (no string at {} or at "
      "\"body\"), so the edit would replace the body. Nothing was changed; pass the whole new body with --body or "
      "--body-file",
      noun, view_path, pointer);
}

}  // namespace

Result<std::string> fetch_post_body(const ApiClient& client, const RequestPath& view_path, std::string_view pointer,
                                    std::string_view noun) {
  return fetch_body_at(client, view_path, pointer, noun);
}

}  // namespace zw
