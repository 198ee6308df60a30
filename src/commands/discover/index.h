#pragma once
// The local discovery index and the discover state folder: the files the prompt hook and
// `discover suggest` read, the background refresh with its marker, and the identity of the
// token that fetched the index.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "core/discover_rank.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/mapped_file.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::discover {

struct DiscoverIndex {
  std::string identity;
  std::string registry;
  std::vector<DiscoverEntry> entries;
  std::uint64_t fetched_at = 0;
};

inline constexpr std::uint64_t kIndexMaxAgeSecs = 86400;
inline constexpr std::uint64_t kRefreshMarkerWindowSecs = 600;

// `.zorv` in the home folder, else in the working folder.
std::filesystem::path discover_state_dir(const platform::KnownFolders& folders);
std::filesystem::path discover_state_dir();
std::filesystem::path discover_index_path(const std::filesystem::path& state_dir);
std::filesystem::path discover_index_path();
std::filesystem::path refresh_marker_path(const std::filesystem::path& state_dir);
// The ranking form of the index, written beside it at every refresh (core/discover_rank.h).
std::filesystem::path discover_rank_path(const std::filesystem::path& state_dir);

// Whole seconds since 1970, 0 when the clock reads earlier.
std::uint64_t now_unix_secs(const platform::Clock& clock);
std::uint64_t now_unix_secs();

// Replaces `path` whole: its folder made private when missing, a unique 0600 temporary file
// beside it, then a rename.
Result<void> write_state_file(const std::filesystem::path& path, std::string_view bytes);

// The file's JSON value; nothing when it is missing, unreadable or not JSON.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// The index from the bytes of discover-index.json, read by a streaming scanner that keeps only
// what the index needs and refuses what the JSON reader refuses. Nothing for a file that is not
// an index of format 2 or later.
std::optional<DiscoverIndex> parse_discover_index(std::string_view bytes);
// The same rules over a parsed value (the scanner's reference).
std::optional<DiscoverIndex> discover_index_from_json(const Json& value);

std::optional<DiscoverIndex> read_discover_index(const std::filesystem::path& index_path);
std::optional<DiscoverIndex> read_discover_index();

// The ranking file beside the index in `state_dir`, mapped, when it was made from the index as
// it stands now; nothing when it is missing, damaged or made from another index.
struct MappedRankFile {
  platform::MappedFile file;
  DiscoverRankFile rank;
};
std::optional<MappedRankFile> open_discover_rank_file(const std::filesystem::path& state_dir);

// "anonymous" without a token, else the first 16 hex digits of the token's SHA-256.
std::string identity_of_token(const std::optional<std::string>& token);
// The identity of the token the program would use now; "anonymous" when the configuration
// cannot be loaded.
std::string current_identity();

// Whether an index may be used as it is: its identity is `identity` and it is at most a day old.
bool index_is_fresh(const DiscoverIndex& index, std::string_view identity, std::uint64_t now);
// Seconds since the index was fetched, 0 when it lies in the future.
std::uint64_t index_age(const DiscoverIndex& index, std::uint64_t now);

struct RefreshOutcome {
  std::size_t entries = 0;
  std::string identity;
};

// What a refresh reads and writes; the defaults are the real ones.
struct RefreshSeams {
  std::filesystem::path state_dir;              // discover_state_dir() when empty
  std::function<std::uint64_t()> now;           // now_unix_secs() when empty
  std::function<std::string()> identity;        // current_identity() when empty
  TimeLimit limit;                              // the GET's time limit
};

// Fetches GET /api/discover and stores it as the index. A failure leaves the old index and the
// marker in place.
Result<RefreshOutcome> refresh_discover_index(const ApiClient& client, const RefreshSeams& seams = {});

struct SpawnSeams {
  std::filesystem::path state_dir;                                  // discover_state_dir() when empty
  std::function<std::optional<std::uint64_t>()> now;               // nothing when the clock fails
  std::function<Result<std::filesystem::path>()> executable_path;  // platform::executable_path
};

// Starts `<self> discover index refresh --quiet` in the background (all streams on /dev/null,
// a session of its own), unless the marker says a refresh started under 600 s ago. Silent.
void spawn_index_refresh(const SpawnSeams& seams = {});

}  // namespace zw::discover
