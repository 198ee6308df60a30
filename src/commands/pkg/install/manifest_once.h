#pragma once
// A release's published manifest is asked for once per run: the agent permission sync and the
// publish-time pin check both read it, and the second reader takes the first reply.
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "support/error.h"

namespace zw::pkg {

// GET `path` (a release manifest path such as /api/packages/{owner}/{slug}/{version}/manifest)
// through `client`, or the reply an earlier call of this process got for the same client base
// and path. Only 2xx replies are kept: any other reply, or a transport failure, is returned and
// asked again next time.
// `limit` bounds the request when it is sent.
Result<JsonReply> get_manifest_once(const ApiClient& client, const RequestPath& path, TimeLimit limit = {});

}  // namespace zw::pkg
