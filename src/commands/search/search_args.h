#pragma once
// `search`: its record, its grammar and the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"

namespace zw::search {

struct SearchArgs {
  std::vector<std::string> words;
  std::optional<std::string> in_page;
  bool family = false;
  std::optional<std::uint32_t> per_file;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> sort;
  std::optional<std::string> owner;
  std::optional<std::string> org;
  std::optional<std::string> author;
  std::optional<std::string> tag;
  std::optional<std::string> type_filter;
  std::optional<std::string> category;
  std::optional<std::string> has;
  std::optional<std::string> path;
  bool in_docs = false;
  bool in_files = false;
  bool server = false;
  bool parts = false;
  bool private_ = false;
  bool operator==(const SearchArgs&) const = default;
};

// Adds the words and the eighteen options of `search` to its definition.
cli::args::Command& define_search_args(cli::args::Command& search);

// Reads a parse of `search` (one that passed the grammar's rules).
SearchArgs read_search_args(const cli::args::Matches& search);

}  // namespace zw::search
