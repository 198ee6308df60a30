#pragma once
// The fixed word sets of some options, and the numeric defaults the grammars hold as text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.h"

namespace zw::cli {

enum class BreadcrumbCategory : std::uint8_t { related, fork, alternative, tutorial };
enum class IssueStatusFilter : std::uint8_t { open, closed, in_progress };
enum class IssueStatus : std::uint8_t { open, closed };
enum class IssueCategory : std::uint8_t { bug_report, feature_request, q_and_a, general, show_and_tell };
enum class PrStatusFilter : std::uint8_t { open, merged, closed };

template <class E>
struct ValueEnum;

template <>
struct ValueEnum<BreadcrumbCategory> {
  static constexpr std::array<args::PossibleValue, 4> values{{
      {"related", ""}, {"fork", ""}, {"alternative", ""}, {"tutorial", ""}}};
};
template <>
struct ValueEnum<IssueStatusFilter> {
  static constexpr std::array<args::PossibleValue, 3> values{{{"open", ""}, {"closed", ""}, {"in-progress", ""}}};
};
template <>
struct ValueEnum<IssueStatus> {
  static constexpr std::array<args::PossibleValue, 2> values{{{"open", ""}, {"closed", ""}}};
};
template <>
struct ValueEnum<IssueCategory> {
  static constexpr std::array<args::PossibleValue, 5> values{{{"bug-report", ""},
                                                              {"feature-request", ""},
                                                              {"q-and-a", "Shown as \"question\" in the UI"},
                                                              {"general", ""},
                                                              {"show-and-tell", ""}}};
};
template <>
struct ValueEnum<PrStatusFilter> {
  static constexpr std::array<args::PossibleValue, 3> values{{{"open", ""}, {"merged", ""}, {"closed", ""}}};
};

// The possible values in declaration order, for Arg::one_of and listings.
template <class E>
constexpr std::span<const args::PossibleValue> possible_values() {
  return ValueEnum<E>::values;
}

// The command-line name of a value.
template <class E>
constexpr std::string_view value_enum_name(E value) {
  return ValueEnum<E>::values[static_cast<std::size_t>(value)].name;
}

// The names of all values, in declaration order.
template <class E>
std::vector<std::string_view> value_enum_names() {
  std::vector<std::string_view> out;
  for (const auto& v : ValueEnum<E>::values) out.push_back(v.name);
  return out;
}

// Exact match against the names (case counts, no abbreviations).
template <class E>
constexpr std::optional<E> parse_value_enum(std::string_view text) {
  for (std::size_t i = 0; i < ValueEnum<E>::values.size(); ++i)
    if (ValueEnum<E>::values[i].name == text) return static_cast<E>(i);
  return std::nullopt;
}

// Reads an enumeration-typed argument back as its enum.
template <class E>
std::optional<E> get_enum(const args::Matches& m, std::string_view id) {
  auto i = m.get_choice(id);
  if (!i || *i >= ValueEnum<E>::values.size()) return std::nullopt;
  return static_cast<E>(*i);
}

enum class NumericDefault : std::uint8_t {
  model_wait_timeout,
  model_wait_appear,
  model_rebuild_timeout,
  repo_push_timeout,
  repo_push_appear,
  pkg_publish_timeout,
  pkg_publish_appear,
  inbox_limit,
  discover_list_limit,
  discover_find_limit,
  discover_preview_limit,
  admin_clients_days,
  admin_action_log_limit,
};

// Its decimal text, made once per process and kept (the grammar holds string_views to it).
std::string_view numeric_default_text(NumericDefault which);

}  // namespace zw::cli
