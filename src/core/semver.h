#pragma once
// Semantic versions: parsing, ordering, bumping and the small range language of dependencies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string> pre;  // without the leading "-"; build metadata is dropped
};

enum class Ordering { less, equal, greater };
enum class RangeResult { yes, no, undecided };

// Lenient: surrounding white space, leading zeros and empty identifiers are read.
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic versioning's own grammar, as written: no surrounding white space, no leading zero in a
// number or numeric pre-release identifier, no empty identifier.
bool is_strict_semver(std::string_view text);
Ordering compare_versions(std::string_view a, std::string_view b);
Result<std::string> bump_version(std::string_view current, std::string_view kind);
RangeResult range_satisfied(std::string_view range, std::string_view version);

}  // namespace zw
