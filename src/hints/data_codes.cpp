/*
 * Turns an error code into a hint by searching six constant tables in a fixed order and calling
 * the builder of the first row whose code matches. The row's answer is final, even when it is
 * empty. Only a code found in no table reaches the fallback, which words a hint from the values
 * the reply lists as allowed and gives nothing without such a list.
 */
#include "hints/data_codes.h"
#include "hints/data_code_families.h"

#include <array>

#include <fmt/core.h>

#include "hints/hints.h"
#include "hints/read.h"
#include "platform/unicode.h"
#include "support/utf8.h"

namespace zw::hints {

namespace detail {

namespace {
// The families of known codes, each defined in its own file.
constexpr std::array<std::span<const DataCodeArm>, 6> kFamilies{
    std::span<const DataCodeArm>(kPageCodes),  std::span<const DataCodeArm>(kRepoCodes),
    std::span<const DataCodeArm>(kMergeCodes), std::span<const DataCodeArm>(kShareCodes),
    std::span<const DataCodeArm>(kPackageCodes), std::span<const DataCodeArm>(kModelCodes),
};
}  // namespace

std::optional<Hint> unknown_data_code(std::string_view code, const Json* data) {
  if (data == nullptr) return std::nullopt;
  auto allowed = join_string_array(member(data, "allowed"));
  if (!allowed) return std::nullopt;
  std::string_view rest = code;
  // BAD_PAGE_TYPE becomes "not a valid page type". A code without the prefix keeps its whole name.
  if (rest.starts_with("BAD_")) rest.remove_prefix(4);
  std::string name = utf8::to_lower(rest);
  for (char& c : name)
    if (c == '_') c = ' ';
  Hint h = make_error_hint(code, fmt::format("not a valid {}", name));
  return add_hint_action(std::move(h), fmt::format("use one of: {}", *allowed));
}

}  // namespace detail

std::optional<Hint> map_data_code(std::string_view code, const Json* data, std::uint16_t status) {
  for (std::span<const detail::DataCodeArm> family : detail::kFamilies)
    for (const detail::DataCodeArm& arm : family)
      if (arm.code == code) return arm.build(code, data, status);
  return detail::unknown_data_code(code, data);
}

}  // namespace zw::hints
