#pragma once
// `search --in-files`: which pages hold a file whose path has every word, answered from the
// files index on this machine (and the user's private pages where they can be had).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::search {

struct InFilesQuery {
  std::string query;  // the words as typed, joined by one space
  std::optional<std::string> owner;
  std::optional<std::string> type_filter;
  std::uint32_t limit = 20;  // pages shown, at least 1
  bool parts = false;
  bool private_ = false;
};

// Prints the result and gives true; gives false, after a note on standard error, when the
// public index cannot be had (the registry search answers instead).
Result<bool> run_search_in_files(const ApiClient& client, const InFilesQuery& query);

// Whether the lower-case `text` holds the lower-case `word`: a word of digits must equal a whole
// run of digits as a number (leading zeros aside), outside the last component's extension.
bool word_matches(std::string_view text, std::string_view word);

// The web address of a file of a page: each path segment percent-encoded; nothing for a path
// with a ".." segment, whose address would lead elsewhere.
std::optional<std::string> file_url(std::string_view base_url, std::string_view page, std::string_view path);

}  // namespace zw::search
