#pragma once
// Hint constructors and builders, their two printed forms, the text helpers the hint builders
// share, the error-code map and the readers of success codes and server hints.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw::hints {

// The stand-in for a page reference when none is known; the output layer may replace it.
inline constexpr std::string_view kPagePlaceholder = "<owner>/<slug>";

// ---- Constructors: action, cmd and data start unset.
Hint make_hint(HintLevel level, std::string_view code, std::string_view message);
Hint make_hint_owned(HintLevel level, std::string_view code, std::string message);
Hint make_info_hint(std::string_view code, std::string message);
Hint make_warn_hint(std::string_view code, std::string message);
Hint make_error_hint(std::string_view code, std::string message);

// ---- Builders: each replaces an earlier value of its field.
Hint add_hint_action(Hint hint, std::string_view action);
Hint add_hint_cmd(Hint hint, std::string_view cmd);
Hint add_hint_cmd_owned(Hint hint, const std::string& cmd);
Hint add_hint_data(Hint hint, Json data);

void push_hint(Hints& list, Hint hint);

// ---- Printed forms.
std::string_view level_json_name(HintLevel level);  // "info", "warn", "error"
std::string_view level_label(HintLevel level);      // "hint", "warning", "error"
// The JSON object: level, code, message, then action, data, cmd only when set.
Json serialize_hint(const Hint& hint);
// "{label} [{code}]: {message}", then "\n  -> {action}" and "\n  $ {cmd}"; no trailing line break.
std::string render_hint(const Hint& hint);

// ---- Text helpers (pure, never fail). Absent JSON values are passed as nullptr.
// A key's text when `data` is an object: a JSON text unchanged, a number as the writer prints it.
std::optional<std::string> json_field_text(const Json* data, std::string_view key);
// The text elements of an array joined by ", "; nothing when not an array or the result is empty.
std::optional<std::string> join_string_array(const Json* value);
// "a", "a and b", "a, b and c". Never called with an empty list.
std::string join_with_and(std::span<const std::string> items);
// A file path for a suggested command: unchanged when made of [A-Za-z0-9._/+@%:,-], else in
// double quotes with \ " $ ` escaped.
std::string shell_quote(std::string_view text);
// A value from a reply placed in a suggested command: unchanged when it matches
// [A-Za-z0-9_./:@%+=,-]+ and does not begin with "-", otherwise POSIX single-quoted.
std::string quote_cmd_value(std::string_view value);
// The same value placed inside quotes that the command template already has.
std::string escape_in_single_quotes(std::string_view value);
std::string escape_in_double_quotes(std::string_view value);

// ---- Success codes and server hints.
// A JSON text unchanged, a number as the writer prints it, anything else nothing.
std::optional<std::string> json_value_text(const Json* value);
Hints hints_from_response(const Json& reply, std::optional<std::string_view> page_ref = std::nullopt);
Hints server_hints(const Json& body, std::optional<std::string_view> page_ref = std::nullopt);
std::optional<Hint> map_success_code(std::string_view code, const Json* data,
                                     std::optional<std::string_view> message,
                                     std::optional<std::string_view> page_ref);
std::optional<Hint> make_web_url_hint(const Json& reply);

// ---- The error-code map.
Hints map_error_to_hints(std::uint16_t status, const Json& body);
// Codes that read the whole reply body.
std::optional<Hint> map_body_code(std::string_view code, const Json& body);
// Codes that read only the body's `data` (nullptr when absent) and the status.
std::optional<Hint> map_data_code(std::string_view code, const Json* data, std::uint16_t status);
Hint make_report_bug_hint(std::uint16_t status);
bool is_firewall_block(std::uint16_t status, const Json& body);
// Advice for a failure that never got an HTTP reply, read from the error's text.
Hints classify_transport_error(std::string_view text);
bool is_missing_endpoint(std::uint16_t status, const Json& body);

}  // namespace zw::hints
