#pragma once
// `page attach`: uploads local files to a page's attachment store and prints where they live.
#include "client/api_client.h"
#include "commands/page/page_args.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::page {

Result<int> run_page_attach(const Attach& args, const ApiClient& client);

// One record of the result, from the upload reply: file (as typed), url, sha256, bytes, stored,
// each null when the reply has none.
Json attachment_record(std::string_view file, const Json& reply);

}  // namespace zw::page
