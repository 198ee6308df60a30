#pragma once
// The local discovery ranker: a small bag-of-words scorer of a prompt against the pages of the
// discovery index, and the rule that decides whether one page is a confident suggestion.
// Nothing here loads ICU: of all code points only U+0130 and U+212A lower-case into ASCII, so
// ASCII lower-casing plus those two gives the same tokens as the full Unicode mapping.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zw {

// One page of the discovery index.
struct DiscoverEntry {
  std::string owner;
  std::string slug;
  std::string type;
  std::string title;
  std::string brief;
  std::string discovery_pitch;
  std::vector<std::string> discovery_triggers;
  std::vector<std::string> tags;
};

// One trigger of an entry: the text as stored, and its tokens in order (never empty).
struct TriggerPhrase {
  std::string text;
  std::vector<std::string> tokens;
};

struct TokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TokenSet = std::unordered_set<std::string, TokenHash, std::equal_to<>>;

// The ranking form of an entry; the four sets in order of precedence.
struct EntryTokens {
  std::vector<TriggerPhrase> phrases;
  TokenSet trigger_tokens;
  TokenSet title_tokens;  // title and slug
  TokenSet tag_tokens;
  TokenSet brief_tokens;
};

struct ScoredEntry {
  std::vector<std::string> matched_triggers;  // at most 10, in trigger order
  std::size_t entry_index = 0;                // position in the list given to the scorer
  double score = 0;                           // rounded to two decimals
};

struct Suggestion {
  std::vector<std::string> matched_triggers;
  std::size_t entry_index = 0;
  double score = 0;
};

// Lower-cased as the full Unicode mapping would, as far as ASCII goes: ASCII letters, U+0130
// (to "i" and a space for its combining dot) and U+212A (to "k"); every other non-ASCII
// character, and every ill-formed byte, becomes one space.
std::string discover_lower(std::string_view text);

std::vector<std::string> tokenize_discover_text(std::string_view text);
std::string stem_token(std::string_view token);
EntryTokens entry_tokens(const DiscoverEntry& entry);

// Matched entries, best first; equal scores keep the given order.
std::vector<ScoredEntry> score_discover_entries(std::string_view prompt, std::span<const DiscoverEntry> entries);

// The top page when the match is confident, else nothing.
std::optional<Suggestion> rank_discover_suggestion(std::string_view prompt, std::span<const DiscoverEntry> entries);

}  // namespace zw

namespace zw {

// The ranking form of the index, kept in a file beside it so that the prompt hook ranks without
// reading every entry: the tokens in byte order with, for each, the entries holding it and the
// best weight there; each entry's fields and its triggers' tokens at fixed offsets. It names the
// index it was made from (size and modification time), which it is only good for.
struct RankFileSource {
  std::uint64_t index_size = 0;
  std::int64_t index_mtime_ns = 0;
  std::string identity;
  std::uint64_t fetched_at = 0;
};

std::string build_discover_rank_file(std::span<const DiscoverEntry> entries, const RankFileSource& source);

class DiscoverRankFile {
 public:
  // Nothing when `bytes` is not a whole ranking file made from an index of that size and time.
  static std::optional<DiscoverRankFile> open(std::string_view bytes, std::uint64_t index_size,
                                              std::int64_t index_mtime_ns);

  std::string_view identity() const;
  std::uint64_t fetched_at() const;
  std::size_t entry_count() const;

  struct Pick {
    Suggestion suggestion;
    DiscoverEntry entry;
  };
  // What rank_discover_suggestion gives over the entries the file was made from, with the entry
  // picked. The outer nothing means the file proved damaged on the way (the caller reads the
  // index instead).
  std::optional<std::optional<Pick>> suggest(std::string_view prompt) const;
  // What score_discover_entries gives over those entries; nothing when the file proved damaged.
  std::optional<std::vector<ScoredEntry>> score(std::string_view prompt) const;

 private:
  std::string_view bytes_;
};

}  // namespace zw
