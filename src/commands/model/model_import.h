#pragma once
// `model import`: hands the page's served model to the workspace app's import service.
#include "client/api_client.h"
#include "commands/model/model_args.h"
#include "support/error.h"

namespace zw::model {

Result<void> import_model_into_kestane(const ApiClient& client, const Import& import);

}  // namespace zw::model
