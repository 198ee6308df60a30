#pragma once
// Reading the models API: the GET of the read-only model commands and the explanation of a failed
// reply, the page check, and small readers of reply values.
// The readers are plain functions of a JSON value and never fail.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/deadline_wait.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::model {

inline constexpr std::chrono::milliseconds kPageCheckLimit{15000};

inline constexpr std::string_view kRegistryOffMessage =
    "the registry is not active for this page: it is off on this server, or the page is outside its build scope, so "
    "it neither builds nor serves models here. The page's model is the .glb in its repo";

// GET `path`; the body of a 2xx reply, the transport error, or (any other status) the printed end
// of explain_models_error.
Result<Json> get_models_reply(const ApiClient& client, ApiPath path, std::string_view reference);

// Prints why a models reply failed and gives the end to return (status 1): the registry being off
// (404 without a code), the page's models hidden from this caller (404 PAGE_NOT_FOUND on a page
// that exists), else the ordinary mapped error.
[[nodiscard]] Error explain_models_error(const ApiClient& client, std::uint16_t status, const Json& body,
                                         std::string_view reference,
                                         std::chrono::milliseconds page_check_limit = kPageCheckLimit);

// GET /api/pages/{page}{tail}{more}: fixed text and a segment checked already, so nothing in it
// can be refused.
RequestPath page_get_path(const PathSegment& page, PathPart tail = "", PathPart more = "");

// Whether GET /api/pages/{page} answers 2xx within `limit`.
bool page_exists(const ApiClient& client, const PathSegment& page,
                 std::chrono::milliseconds limit = kPageCheckLimit);

Hint model_source_hidden_hint(HintLevel level);
void drop_page_not_found_hints(Hints& hints);
bool is_page_not_found(std::uint16_t status, const Json& body);
// 404 whose body has no string `code`: the model registry is not active for the page.
bool is_registry_off(std::uint16_t status, const Json& body);

// "{owner}/{slug}" from the reply's `page` when both are strings.
std::optional<std::string> reply_page_ref(const Json& reply);
std::optional<std::string> get_str_field(const Json& value, std::string_view name);
// The `id` member when it is a non-negative JSON integer.
std::optional<std::uint64_t> get_id_field(const Json& value);
// get_id_field, 0 when absent: how texts and paths name a build.
std::uint64_t build_id_or_zero(const Json& build);

// The first n characters and "..." when the text is longer.
std::string truncate_text(std::string_view text, std::size_t n);
// "2025-03-01T12:34:56.789Z" -> "2025-03-01 12:34:56 UTC"; any other shape unchanged.
std::string format_timestamp(std::string_view text);

}  // namespace zw::model
