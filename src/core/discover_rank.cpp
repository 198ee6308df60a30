#include "core/discover_rank.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "support/utf8.h"

namespace zw {

namespace {

constexpr std::size_t kMaxMatchedTriggers = 10;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '+' || c == '-' || c == '.' ||
         c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_digit(std::string_view s) { return std::any_of(s.begin(), s.end(), is_digit); }

bool is_joiner(char c) { return c == '-' || c == '.' || c == '_'; }

// Lower-casing as the full mapping gives it in ASCII (see the header). For the tokenizer the
// apostrophes vanish and every character that is not a token character becomes a space.
template <bool ForTokens>
void fold(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      char c = static_cast<char>(b);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if constexpr (ForTokens) {
        if (c == '\'') continue;
        if (!is_token_char(c)) c = ' ';
      }
      out += c;
      continue;
    }
    const auto cp = utf8::next_scalar(text, i);
    if (cp == char32_t{0x0130}) {
      out += "i ";  // "i" and U+0307, which is no ASCII character
    } else if (cp == char32_t{0x212A}) {
      out += 'k';
    } else if (ForTokens && cp == char32_t{0x2019}) {
      // the right single quotation mark goes like the apostrophe
    } else {
      out += ' ';
    }
  }
}

const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = [] {
    static constexpr std::string_view kText =
        "a an the to for of on in my me i im ive id ill this that these those it its is are be been was with and or "
        "from at by your our we you can could do does did how what which who please need needs want wants make "
        "makes get gets some any will would should just using use used into via about there here as so if then "
        "than all also only one new now like help let give s t m d ll re ve";
    std::unordered_set<std::string_view> out;
    std::size_t i = 0;
    while (i <= kText.size()) {
      std::size_t j = kText.find(' ', i);
      if (j == std::string_view::npos) j = kText.size();
      if (j > i) out.insert(kText.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }();
  return words;
}

bool is_stop_word(std::string_view w) { return stop_words().contains(w); }

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// The stem as a kept prefix of the token, with "y" appended when `y`.
struct Stem {
  std::size_t keep;
  bool y;
};

Stem stem_parts(std::string_view t) {
  const std::size_t n = t.size();
  if (n <= 3 || has_digit(t)) return {n, false};
  if (n > 5 && ends_with(t, "ies")) return {n - 3, true};  // ends in "y": no final "e" to drop
  std::size_t keep = n;
  if (n > 5 && ends_with(t, "ing")) {
    keep = n - 3;
  } else if (n >= 5 && ends_with(t, "ed") && !ends_with(t, "eed")) {
    keep = n - 2;
  } else if (ends_with(t, "ches") || ends_with(t, "shes") || ends_with(t, "xes") || ends_with(t, "sses")) {
    keep = n - 2;
  } else if (ends_with(t, "s") && !ends_with(t, "ss") && !ends_with(t, "us")) {
    keep = n - 1;
  }
  if (keep > 4 && t[keep - 1] == 'e') --keep;
  return {keep, false};
}

struct Scratch {
  std::string folded;
  std::string stem;
  std::string slug;
};

// Calls `emit` with each token of `text` in order (duplicates kept). The view is valid only
// during the call.
template <class F>
void for_each_token(std::string_view text, Scratch& s, F&& emit) {
  fold<true>(text, s.folded);
  const std::string_view all = s.folded;
  auto emit_stemmed = [&](std::string_view piece) {
    const Stem st = stem_parts(piece);
    if (!st.y) {
      emit(piece.substr(0, st.keep));
      return;
    }
    s.stem.assign(piece.substr(0, st.keep));
    s.stem += 'y';
    emit(std::string_view(s.stem));
  };
  std::size_t i = 0;
  while (i < all.size()) {
    if (all[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = all.find(' ', i);
    if (j == std::string_view::npos) j = all.size();
    std::string_view piece = all.substr(i, j - i);
    i = j;
    while (!piece.empty() && is_joiner(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_joiner(piece.back())) piece.remove_suffix(1);
    if (piece.empty() || is_stop_word(piece)) continue;
    emit_stemmed(piece);
    if (has_digit(piece) || std::none_of(piece.begin(), piece.end(), is_joiner)) continue;
    std::size_t a = 0;
    while (a <= piece.size()) {
      std::size_t b = a;
      while (b < piece.size() && !is_joiner(piece[b])) ++b;
      const std::string_view part = piece.substr(a, b - a);
      if (!part.empty() && part != piece && !is_stop_word(part)) emit_stemmed(part);
      a = b + 1;
    }
  }
}

// The slug's tokens read it with its "-" as spaces.
std::string_view slug_as_words(std::string_view slug, Scratch& s) {
  s.slug.assign(slug);
  std::replace(s.slug.begin(), s.slug.end(), '-', ' ');
  return s.slug;
}

// The prompt's distinct tokens, numbered in order of first appearance.
struct Query {
  std::unordered_map<std::string, std::uint32_t, TokenHash, std::equal_to<>> index;
  std::size_t size() const { return index.size(); }
  std::optional<std::uint32_t> find(std::string_view token) const {
    auto it = index.find(token);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
};

Query make_query(std::string_view prompt, Scratch& s) {
  Query q;
  for_each_token(prompt, s, [&](std::string_view t) {
    if (!q.index.contains(t)) q.index.emplace(std::string(t), static_cast<std::uint32_t>(q.index.size()));
  });
  return q;
}

// Weight codes: 0 not held, then brief, tags, title and slug, triggers.
constexpr double kWeights[] = {0.0, 1.0, 1.5, 2.0, 3.0};
constexpr std::uint8_t kBrief = 1, kTag = 2, kTitle = 3, kTrigger = 4;

struct Match {
  std::uint32_t token;
  std::uint8_t weight;
};

std::vector<ScoredEntry> score_query(const Query& query, std::span<const DiscoverEntry> entries, Scratch& s) {
  const std::size_t q = query.size();
  if (q == 0 || entries.empty()) return {};

  // Each entry's best weight per query token, kept sparse: a long prompt times a large index
  // would not fit as a table.
  std::vector<std::uint8_t> best(q, 0);
  std::vector<std::uint32_t> touched;
  std::vector<Match> matches;
  std::vector<std::size_t> ends(entries.size());
  std::vector<std::uint32_t> df(q, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DiscoverEntry& e = entries[i];
    auto see = [&](std::uint8_t code) {
      return [&, code](std::string_view token) {
        const auto k = query.find(token);
        if (!k) return;
        if (best[*k] == 0) touched.push_back(*k);
        best[*k] = std::max(best[*k], code);
      };
    };
    for (const std::string& t : e.discovery_triggers) for_each_token(t, s, see(kTrigger));
    for_each_token(e.title, s, see(kTitle));
    for_each_token(slug_as_words(e.slug, s), s, see(kTitle));
    for (const std::string& t : e.tags) for_each_token(t, s, see(kTag));
    for_each_token(e.brief, s, see(kBrief));
    std::sort(touched.begin(), touched.end());
    for (std::uint32_t k : touched) {
      matches.push_back({k, best[k]});
      ++df[k];
      best[k] = 0;
    }
    touched.clear();
    ends[i] = matches.size();
  }

  const double n = static_cast<double>(entries.size());
  std::vector<double> idf(q);
  for (std::size_t k = 0; k < q; ++k) idf[k] = std::log(n / (static_cast<double>(df[k]) + 1.0) + 1.0);

  std::vector<ScoredEntry> out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t end = ends[i];
    const std::size_t m = end - begin;
    if (m == 0) continue;
    double sum = 0;  // in query order, so scores agree to the last digit
    for (std::size_t j = begin; j < end; ++j) sum += kWeights[matches[j].weight] * idf[matches[j].token];
    begin = end;

    ScoredEntry row;
    row.entry_index = i;
    double bonus = 0;
    for (const std::string& text : entries[i].discovery_triggers) {
      std::size_t count = 0;
      bool any = false, all = true;
      double phrase = 0;
      for_each_token(text, s, [&](std::string_view token) {
        ++count;
        if (const auto k = query.find(token)) {
          any = true;
          phrase += idf[*k];
        } else {
          all = false;
        }
      });
      if (count == 0) continue;
      if (any && row.matched_triggers.size() < kMaxMatchedTriggers) row.matched_triggers.push_back(text);
      if (all) bonus = std::max(bonus, phrase);
    }
    row.score =
        std::round(((static_cast<double>(m) / static_cast<double>(q)) + 0.5) * (sum + 2.0 * bonus) * 100.0) / 100.0;
    out.push_back(std::move(row));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ScoredEntry& a, const ScoredEntry& b) { return a.score > b.score; });
  return out;
}

// The part-number-like words of the prompt: runs that hold a digit and a letter.
std::vector<std::string> part_numbers(std::string_view prompt) {
  static const re2::RE2 pattern("([a-z0-9][a-z0-9._+-]{3,63})");
  const std::string lower = discover_lower(prompt);
  re2::StringPiece input(lower.data(), lower.size());
  re2::StringPiece found;
  std::vector<std::string> out;
  while (re2::RE2::FindAndConsume(&input, pattern, &found)) {
    const bool letter = std::any_of(found.begin(), found.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (letter && std::any_of(found.begin(), found.end(), is_digit)) out.emplace_back(found.data(), found.size());
  }
  return out;
}

// The query indices of a trigger's tokens when all of them are in the query; nothing when one
// is missing or the trigger has no token.
std::optional<std::vector<std::uint32_t>> trigger_in_query(std::string_view text, const Query& query, Scratch& s) {
  std::vector<std::uint32_t> ks;
  bool all = true;
  for_each_token(text, s, [&](std::string_view token) {
    if (const auto k = query.find(token)) {
      ks.push_back(*k);
    } else {
      all = false;
    }
  });
  if (!all || ks.empty()) return std::nullopt;
  return ks;
}

// Whether one of the entry's triggers has exactly the query's tokens as its set.
bool has_exact_trigger(const DiscoverEntry& e, const Query& query, Scratch& s) {
  for (const std::string& t : e.discovery_triggers) {
    auto ks = trigger_in_query(t, query, s);
    if (!ks) continue;
    std::sort(ks->begin(), ks->end());
    if (static_cast<std::size_t>(std::unique(ks->begin(), ks->end()) - ks->begin()) == query.size()) return true;
  }
  return false;
}

}  // namespace

std::string discover_lower(std::string_view text) {
  std::string out;
  fold<false>(text, out);
  return out;
}

std::vector<std::string> tokenize_discover_text(std::string_view text) {
  Scratch s;
  std::vector<std::string> out;
  for_each_token(text, s, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

std::string stem_token(std::string_view token) {
  const Stem st = stem_parts(token);
  std::string out(token.substr(0, st.keep));
  if (st.y) out += 'y';
  return out;
}

EntryTokens entry_tokens(const DiscoverEntry& entry) {
  Scratch s;
  EntryTokens out;
  for (const std::string& t : entry.discovery_triggers) {
    TriggerPhrase phrase{t, {}};
    for_each_token(t, s, [&](std::string_view token) { phrase.tokens.emplace_back(token); });
    if (phrase.tokens.empty()) continue;
    out.trigger_tokens.insert(phrase.tokens.begin(), phrase.tokens.end());
    out.phrases.push_back(std::move(phrase));
  }
  auto into = [&](TokenSet& set) { return [&set](std::string_view token) { set.emplace(token); }; };
  for_each_token(entry.title, s, into(out.title_tokens));
  for_each_token(slug_as_words(entry.slug, s), s, into(out.title_tokens));
  for (const std::string& t : entry.tags) for_each_token(t, s, into(out.tag_tokens));
  for_each_token(entry.brief, s, into(out.brief_tokens));
  return out;
}

std::vector<ScoredEntry> score_discover_entries(std::string_view prompt, std::span<const DiscoverEntry> entries) {
  Scratch s;
  const Query query = make_query(prompt, s);
  return score_query(query, entries, s);
}

std::optional<Suggestion> rank_discover_suggestion(std::string_view prompt, std::span<const DiscoverEntry> entries) {
  Scratch s;
  const Query query = make_query(prompt, s);
  std::vector<ScoredEntry> scored = score_query(query, entries, s);
  if (scored.empty()) return std::nullopt;
  ScoredEntry& top = scored.front();
  const DiscoverEntry& page = entries[top.entry_index];

  const std::vector<std::string> parts = part_numbers(prompt);
  if (!parts.empty()) {
    bool named = false;
    for (const std::string& t : page.discovery_triggers) {
      const std::string lower = discover_lower(t);
      named = named || std::any_of(parts.begin(), parts.end(),
                                   [&](const std::string& p) { return lower.find(p) != std::string::npos; });
    }
    if (!named) return std::nullopt;
  }

  const bool leads = scored.size() < 2 || scored[1].score <= 0 || top.score / scored[1].score >= 1.15;

  std::size_t longest = 0;
  for (const std::string& t : page.discovery_triggers)
    if (auto ks = trigger_in_query(t, query, s)) longest = std::max(longest, ks->size());
  if (longest < 2) return std::nullopt;

  if (!leads) {
    if (!has_exact_trigger(page, query, s)) return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (i != top.entry_index && has_exact_trigger(entries[i], query, s)) return std::nullopt;
  }
  return Suggestion{std::move(top.matched_triggers), top.entry_index, top.score};
}

}  // namespace zw
