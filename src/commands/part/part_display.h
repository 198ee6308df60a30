#pragma once
// The text lines of part requests, batches and candidates, read from the wiki's replies. Pure:
// nothing here sends, prints or fails; missing fields and fields of another kind read as empty.
// `base` is the wiki's base address without a trailing "/", used only to make links absolute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hint.h"
#include "support/json.h"

namespace zw::part {

// A field as text: a string as it is, a number as the JSON writer writes it, else "".
std::string field_text(const Json& value, std::string_view key);

// The text when it has at most `limit` characters, else its first limit-1 characters and ".".
std::string clip_text(std::string_view text, std::size_t limit);

// A link of a reply made absolute: "" stays "", "http..." stays, else base + "/" + link.
std::string absolute_link(std::string_view base, std::string_view link);

// " (manufacturer)", or "" without one.
std::string manufacturer_suffix(const Json& request);

// The wiki's own batch ids ("b_..."), as against the factory's batch numbers.
bool is_wiki_batch_id(std::string_view text);

// Sets `notify` ("email") and `deadline_minutes` on a request body under construction.
void request_notify_fields(Json& body, bool email, std::optional<std::uint32_t> deadline);

// Where one request stands; `reply` carries eta_text and position (null for none).
std::string request_state_text(const Json& request, const Json& reply);

// How the request or batch reports back, with `follow` as the command that follows it.
std::optional<std::string> notify_line(const Json& reply, std::string_view follow);

// The rows of the submitted `items` of a reply, then the count of unknown part numbers.
std::vector<std::string> print_request_submitted(const Json& reply, std::string_view base);

// One request as a line: id, part number, state and its link.
std::string print_request_row(const Json& request, const Json& reply, std::string_view base);

// "5 parts: 3 built, 1 needs review, 1 queued".
std::string outcome_counts(const Json& counts);

// One batch of the batch list.
std::string batch_list_row(const Json& batch, std::string_view base);

// The orderable parts behind a partial part number, and what to request.
std::vector<std::string> print_candidates(const Json& reply, std::string_view base);

// One batch: its head, its counts and summary, its items, and how to go on with it.
std::vector<std::string> print_batch_status(const Json& batch, std::string_view base);

// One item of a batch.
std::string batch_item_row(const Json& item, std::string_view base);

// The warning for rows whose datasheet link the wiki refused; none when there are none.
std::optional<Hint> bad_datasheet_hint(const Json& reply);

}  // namespace zw::part
