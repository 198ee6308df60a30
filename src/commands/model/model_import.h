#pragma once
// `model import`: asks the workspace app's import service to import the model a page serves.
// The program moves no file itself; the service reads the page with the caller's credential.
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "commands/model/model_args.h"
#include "platform/env.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::model {

Result<int> import_model_into_kestane(const ApiClient& client, const Import& import);

// ZORV_KESTANE_IMPORT_URL, else ZORV_KESTANE_URL when its host is not local, else the hosted
// service; trimmed and without trailing "/".
std::string import_service_base_url(const env::Lookup& lookup = env::process_lookup());

// Whether a host names this machine, a local network or a container's host.
bool is_local_host(std::string_view host);

// Whether the import must be refused: the hosted service reads only the public wiki.
bool is_other_wiki(std::string_view registry_base, bool custom_base);

std::string import_failure_hint(std::uint16_t status);
Hints import_warning_hints(const Json& warnings);
std::optional<std::string> first_string_of(const Json& object, std::initializer_list<std::string_view> keys);

}  // namespace zw::model
