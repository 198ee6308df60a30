#pragma once
// The families of known data codes, one constant table each, and the small pieces their rows
// share. Only the tables (data_codes_*.cpp), data_codes.cpp and the tests include this.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hints/data_codes.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::hints::detail {

// One table per family. The sizes are checked where each table is defined.
extern const std::array<DataCodeArm, 29> kPageCodes;      // pages, references, listings, search, brand guides
extern const std::array<DataCodeArm, 29> kRepoCodes;      // repositories, branches, forks, pull requests
extern const std::array<DataCodeArm, 16> kMergeCodes;     // page merges, batches, part requests
extern const std::array<DataCodeArm, 19> kShareCodes;     // shares, grants, secrets
extern const std::array<DataCodeArm, 21> kPackageCodes;   // packages, versions, publishing, discovery
extern const std::array<DataCodeArm, 19> kModelCodes;     // models, bodies, builds, verification

// A string literal usable as a template argument, so that rows with fixed texts stay plain data.
template <std::size_t N>
struct Lit {
  char chars[N];
  constexpr Lit(const char (&s)[N]) { std::copy_n(s, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

inline constexpr HintLevel kInfo = HintLevel::info;
inline constexpr HintLevel kWarn = HintLevel::warn;
inline constexpr HintLevel kError = HintLevel::error;

// A hint with the given texts; an empty action or command stays unset (no row has an empty one).
Hint row_hint(HintLevel level, std::string_view code, std::string message, std::string_view action = {},
              std::string_view cmd = {});

// The arm of a row whose texts never depend on the reply.
template <HintLevel Level, Lit Message, Lit Action = "", Lit Cmd = "">
std::optional<Hint> fixed(std::string_view code, const Json*, std::uint16_t) {
  return row_hint(Level, code, std::string(Message.view()), Action.view(), Cmd.view());
}

// ---- Reading `data` (absent data reads as an object without keys).
// A text field: a JSON text unchanged, a number as the writer prints it; otherwise nothing.
std::optional<std::string> field(const Json* data, std::string_view key);
std::string field_or(const Json* data, std::string_view key, std::string_view fallback);
// The text elements of an array field, in order.
std::vector<std::string> text_list(const Json* data, std::string_view key);
// The elements of an array field, each read as an object (anything else reads as nullptr).
std::vector<const Json*> object_list(const Json* data, std::string_view key);

// "{owner}/{slug}" when both are present, the slug alone when only it is, else `fallback`.
std::string page_text(const Json* data, std::string_view fallback);

// ---- Values in suggested commands: a value from the reply is quoted when it needs it; a
// placeholder (the text used when the value is absent) is written as it is.
std::string cmd_value(const std::optional<std::string>& value, std::string_view placeholder);
std::string cmd_field(const Json* data, std::string_view key, std::string_view placeholder);
// "{owner}/{slug}" for a command, each part quoted on its own, placeholders "<owner>" and "<slug>".
std::string cmd_owner_slug(const Json* data);

}  // namespace zw::hints::detail
