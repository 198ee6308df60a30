// The discovery ranker over outside text (the prompt an agent sends, the pages of the index):
// tokens are made only of token characters, stems never grow, scores are finite and ordered,
// the pick is the top row, and prompt normalisation is idempotent.
#include <cmath>
#include <string>
#include <vector>

#include "commands/discover/auto.h"
#include "core/discover_rank.h"
#include "fuzz_input.h"

namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '+' || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 6);

  for (const std::string& t : tokenize_discover_text(f[0])) {
    fuzz::require(!t.empty());
    for (char c : t) fuzz::require(token_char(c));
    fuzz::require(stem_token(t).size() <= t.size());
  }
  fuzz::require(discover_lower(f[0]).size() <= f[0].size());

  const std::string normal = discover::normalize_prompt(f[0]);
  fuzz::require(discover::normalize_prompt(normal) == normal);
  fuzz::require(normal.find("  ") == std::string::npos);

  // Two pages from the fields, and the same pages in the other order.
  DiscoverEntry a;
  a.slug = std::string(f[1]);
  a.title = std::string(f[2]);
  a.brief = std::string(f[3]);
  a.discovery_triggers = lines(f[4]);
  a.tags = lines(f[5]);
  DiscoverEntry b;
  b.slug = std::string(f[2]);
  b.title = std::string(f[1]);
  b.discovery_triggers = lines(f[5]);
  b.tags = lines(f[4]);
  const std::vector<DiscoverEntry> entries{a, b, a};
  (void)entry_tokens(a);

  for (const std::string& prompt : {std::string(f[0]), normal}) {
    const auto scored = score_discover_entries(prompt, entries);
    fuzz::require(scored.size() <= entries.size());
    for (std::size_t i = 0; i < scored.size(); ++i) {
      fuzz::require(std::isfinite(scored[i].score) && scored[i].score >= 0);
      fuzz::require(scored[i].entry_index < entries.size());
      fuzz::require(scored[i].matched_triggers.size() <= 10);
      if (i > 0) fuzz::require(scored[i - 1].score >= scored[i].score);
    }
    // Pages 0 and 2 are the same: they score alike, in index order, and can never be the pick
    // (no lead over each other, and the exact trigger set is not unique).
    std::size_t first = scored.size(), last = scored.size();
    for (std::size_t i = 0; i < scored.size(); ++i) {
      if (scored[i].entry_index == 0) first = i;
      if (scored[i].entry_index == 2) last = i;
    }
    fuzz::require((first == scored.size()) == (last == scored.size()));
    if (first < scored.size()) fuzz::require(first < last && scored[first].score == scored[last].score);
    if (auto pick = rank_discover_suggestion(prompt, entries)) {
      fuzz::require(!scored.empty() && pick->entry_index == scored[0].entry_index && pick->score == scored[0].score);
      fuzz::require(pick->entry_index == 1);
    }
  }
  return 0;
}
