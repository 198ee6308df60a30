#pragma once
// The body of a post on an issue or pull request, from `--body` or `--body-file`.
#include <optional>
#include <string>

#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/helper_io.h"
#include "support/error.h"

namespace zw {

// `--body` as typed, after the path-shaped check (a body naming a file is a printed end); else the whole
// `--body-file` text exactly as read ("-" is a file of that name; a FIFO is read to its end); else
// none. A failed read: "cannot read --body-file {path}: {reason}".
Result<std::optional<std::string>> read_post_body(const std::optional<std::string>& body,
                                                  const std::optional<std::string>& body_file,
                                                  const HelperIo& io = process_helper_io());

// The body a post has now, for appending to it: GET `view_path` (a refused reply is a printed end),
// then the value at `pointer`, else the reply's own `body`. Text is the body; null says the body is
// empty. Anything else (no such member, another kind) fails: sending an edit built on a guess would
// replace the body the post has. `noun` names the post in the error ("issue", "pull request").
Result<std::string> fetch_post_body(const ApiClient& client, const RequestPath& view_path, std::string_view pointer,
                                    std::string_view noun);

}  // namespace zw
