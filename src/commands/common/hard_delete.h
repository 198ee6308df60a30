#pragma once
// The guard in front of a hard delete of a page, shared by the page and repository commands.
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "support/error.h"

namespace zw {

// The guard in front of a hard delete: with a confirmation it deletes at once; otherwise it looks
// the page up, shows what would be lost and asks for the reference to be typed back. Only the
// server's answer to the DELETE decides whether anything was deleted.
Result<JsonReply> confirm_hard_delete(const ApiClient& client, std::string_view page,
                                      const std::optional<std::string>& confirmation,
                                      const HelperIo& io = process_helper_io());

// DELETE /api/pages/{page}?hard=true&confirm={confirmation, trimmed and encoded}.
Result<JsonReply> hard_delete_request(const ApiClient& client, std::string_view page, std::string_view confirmation);

}  // namespace zw
