#pragma once
// Runs one `pr` subcommand against the wiki and prints its result, and the steps the subcommands
// share: the body text, the attachments, the paths and the reply check.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/pr/pr_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::pr {

Result<int> run_pr_command(const PrCommand& command, const commands::Context& context);

// `--body` after the path-shaped check, else the `--body-file` text as read, else none.
Result<std::optional<std::string>> read_pr_body(const std::optional<std::string>& body,
                                                const std::optional<std::string>& body_file);

// The public-page stop, then the images and the files uploaded to `page` and
// appended to `body`, in that order; `uploaded`, when given, receives the file and URL of each.
Result<std::string> upload_pr_attachments(const ApiClient& client, std::string_view body, const PathSegment& page,
                                          std::span<const std::string> images,
                                          std::span<const std::string> attach_files,
                                          const std::optional<std::string>& allow_secret, bool public_ok,
                                          Json* uploaded = nullptr);

// "" without a status, else "?status={word}".
PathQuery pr_list_query(std::optional<PrListStatus> status);

// "/api/prs/{id}" followed by `rest`, the id as one path segment.
Result<RequestPath> pr_route(std::string_view id, std::string_view method, PathPart rest = "");
// The same path as text, for the helpers that take a view path as text.
Result<std::string> pr_path(std::string_view id, std::string_view method);

// A status outside 200-299 is the printed error envelope.
Result<JsonReply> checked(JsonReply reply);

// The subcommands of the other two files.
Result<int> run_create(const Create& a, const ApiClient& client);
Result<int> run_merge(const Merge& a, const ApiClient& client);
Result<int> run_close(const Close& a, const ApiClient& client);
Result<int> run_diff(const Diff& a, const ApiClient& client);
Result<int> run_review(const Review& a, const ApiClient& client);
Result<int> run_revert(const Revert& a, const ApiClient& client);
Result<int> run_ready(const Ready& a, const ApiClient& client);
Result<int> run_reopen(const Reopen& a, const ApiClient& client);

}  // namespace zw::pr
