#pragma once
// The guard in front of a hard delete of a page, shared by the page and repository commands.
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/helper_io.h"
#include "support/error.h"

namespace zw {

// The page a hard delete names: its path segment (checked for DELETE), and that segment's text,
// which the prompt and messages show when the wiki names no page.
struct HardDeleteTarget {
  static Result<HardDeleteTarget> of(std::string_view reference);
  PathSegment page;
  std::string shown;
};

// The guard in front of a hard delete: with a confirmation it deletes at once; otherwise it looks
// the page up, shows what would be lost and asks for the reference to be typed back. Only the
// server's answer to the DELETE decides whether anything was deleted.
Result<JsonReply> confirm_hard_delete(const ApiClient& client, const HardDeleteTarget& target,
                                      const std::optional<std::string>& confirmation,
                                      const HelperIo& io = process_helper_io());

// DELETE /api/pages/{page}?hard=true&confirm={confirmation, trimmed and encoded}.
Result<JsonReply> hard_delete_request(const ApiClient& client, const HardDeleteTarget& target,
                                      std::string_view confirmation);

}  // namespace zw
