#pragma once
// The local record of recent single part requests, and the notice that several parts asked
// for one by one would be better off as one batch.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/folders.h"
#include "support/hint.h"

namespace zw::part {

// How far back the record reaches, how many different part numbers call for the notice, and
// the least time between two notices.
inline constexpr std::uint64_t kSweepWindowSecs = 600;
inline constexpr std::size_t kSweepDistinctParts = 3;
inline constexpr std::uint64_t kSweepQuietSecs = 300;

// Records one single request for `mpn` (trimmed) in `part-request-log` under the program's
// local data folder, and returns the PART_REQUEST_SWEEP notice when it is due. Never fails:
// any file or clock trouble means at worst no record and no notice.
std::optional<Hint> log_request_and_sweep_hint(std::string_view mpn, const platform::KnownFolders& folders,
                                               const platform::Clock& clock);

}  // namespace zw::part
