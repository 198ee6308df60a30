#include "core/discover_rank.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "support/utf8.h"

namespace zw {

namespace {

constexpr std::size_t kMaxMatchedTriggers = 10;

constexpr bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '+' || c == '-' || c == '.' ||
         c == '_';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_digit(std::string_view s) { return std::any_of(s.begin(), s.end(), is_digit); }

constexpr bool is_joiner(char c) { return c == '-' || c == '.' || c == '_'; }

// ASCII as the tokenizer sees it: lower-cased token characters, a space for the rest, and 0
// for the apostrophe, which goes without a trace.
constexpr auto kTokenFold = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    t[static_cast<std::size_t>(c)] = c == '\'' ? '\0' : is_token_char(l) ? l : ' ';
  }
  return t;
}();

// Lower-casing as the full mapping gives it in ASCII (see the header). For the tokenizer the
// apostrophes vanish and every character that is not a token character becomes a space.
template <bool ForTokens>
void fold(std::string_view text, std::string& out) {
  // Never longer than the text: U+0130 is two bytes and gives two.
  out.resize(text.size());
  char* w = out.data();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if constexpr (ForTokens) {
        const char c = kTokenFold[b];
        if (c != '\0') *w++ = c;
      } else {
        *w++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      }
      continue;
    }
    const auto cp = utf8::next_scalar(text, i);
    if (cp == char32_t{0x0130}) {
      *w++ = 'i';  // and U+0307, which is no ASCII character
      *w++ = ' ';
    } else if (cp == char32_t{0x212A}) {
      *w++ = 'k';
    } else if (ForTokens && cp == char32_t{0x2019}) {
      // the right single quotation mark goes like the apostrophe
    } else {
      *w++ = ' ';
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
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

// Every stop word is a letter run of one to six: a table of (first letter, length) pairs
// spares most pieces the lookup.
bool is_stop_word(std::string_view w) {
  static const std::array<std::uint8_t, 26> shapes = [] {
    std::array<std::uint8_t, 26> out{};
    for (std::string_view word : stop_words()) out[static_cast<std::size_t>(word[0] - 'a')] |= 1u << word.size();
    return out;
  }();
  if (w.size() > 6 || w[0] < 'a' || w[0] > 'z') return false;
  if ((shapes[static_cast<std::size_t>(w[0] - 'a')] & (1u << w.size())) == 0) return false;
  return stop_words().contains(w);
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// The stem as a kept prefix of the token, with "y" appended when `y`.
struct Stem {
  std::size_t keep;
  bool y;
};

Stem stem_parts(std::string_view t, bool digit) {
  const std::size_t n = t.size();
  if (n <= 3 || digit) return {n, false};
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
  auto emit_stemmed = [&](std::string_view piece, bool digit) {
    const Stem st = stem_parts(piece, digit);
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
    bool digit = false, joined = false;
    for (char c : piece) {
      digit = digit || is_digit(c);
      joined = joined || is_joiner(c);
    }
    emit_stemmed(piece, digit);
    if (digit || !joined) continue;
    std::size_t a = 0;
    while (a <= piece.size()) {
      std::size_t b = a;
      while (b < piece.size() && !is_joiner(piece[b])) ++b;
      const std::string_view part = piece.substr(a, b - a);
      if (!part.empty() && part != piece && !is_stop_word(part)) emit_stemmed(part, false);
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
  // Cheap filters before hashing: which first bytes and which lengths (up to 63) occur.
  std::uint64_t first_bytes[4] = {};
  std::uint64_t lengths = 0;
  bool long_tokens = false;

  std::size_t size() const { return index.size(); }
  void add(std::string_view token) {
    if (index.contains(token)) return;
    index.emplace(std::string(token), static_cast<std::uint32_t>(index.size()));
    const auto b = static_cast<unsigned char>(token.front());
    first_bytes[b >> 6] |= std::uint64_t{1} << (b & 63);
    if (token.size() < 64) lengths |= std::uint64_t{1} << token.size();
    else long_tokens = true;
  }
  std::optional<std::uint32_t> find(std::string_view token) const {
    const auto b = static_cast<unsigned char>(token.front());
    if ((first_bytes[b >> 6] & (std::uint64_t{1} << (b & 63))) == 0) return std::nullopt;
    if (token.size() < 64 ? (lengths & (std::uint64_t{1} << token.size())) == 0 : !long_tokens) return std::nullopt;
    auto it = index.find(token);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
};

Query make_query(std::string_view prompt, Scratch& s) {
  Query q;
  for_each_token(prompt, s, [&](std::string_view t) { q.add(t); });
  return q;
}

// Weight codes: 0 not held, then brief, tags, title and slug, triggers.
constexpr double kWeights[] = {0.0, 1.0, 1.5, 2.0, 3.0};
constexpr std::uint8_t kBrief = 1, kTag = 2, kTitle = 3, kTrigger = 4;

struct Match {
  std::uint32_t token;
  std::uint8_t weight;
};

// A trigger that holds at least one query token: its query tokens (in phrase order) are
// `tokens[begin, end)`; `all` when every token of the trigger is in the query.
struct PhraseMatch {
  std::size_t trigger;
  std::size_t begin, end;
  bool all;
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
  std::vector<PhraseMatch> phrases;
  std::vector<std::uint32_t> phrase_tokens;
  std::vector<std::size_t> phrase_ends(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DiscoverEntry& e = entries[i];
    auto note = [&](std::uint32_t k, std::uint8_t code) {
      if (best[k] == 0) touched.push_back(k);
      best[k] = std::max(best[k], code);
    };
    auto see = [&](std::uint8_t code) {
      return [&, code](std::string_view token) {
        if (const auto k = query.find(token)) note(*k, code);
      };
    };
    for (std::size_t t = 0; t < e.discovery_triggers.size(); ++t) {
      PhraseMatch pm{t, phrase_tokens.size(), 0, true};
      for_each_token(e.discovery_triggers[t], s, [&](std::string_view token) {
        const auto k = query.find(token);
        if (!k) {
          pm.all = false;
          return;
        }
        phrase_tokens.push_back(*k);
        note(*k, kTrigger);
      });
      pm.end = phrase_tokens.size();
      if (pm.end > pm.begin) phrases.push_back(pm);
    }
    phrase_ends[i] = phrases.size();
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
  std::size_t begin = 0, phrase_begin = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t end = ends[i];
    const std::size_t m = end - begin;
    if (m == 0) {
      phrase_begin = phrase_ends[i];
      continue;
    }
    double sum = 0;  // in query order, so scores agree to the last digit
    for (std::size_t j = begin; j < end; ++j) sum += kWeights[matches[j].weight] * idf[matches[j].token];
    begin = end;

    ScoredEntry row;
    row.entry_index = i;
    double bonus = 0;
    for (std::size_t p = phrase_begin; p < phrase_ends[i]; ++p) {
      const PhraseMatch& pm = phrases[p];
      if (row.matched_triggers.size() < kMaxMatchedTriggers)
        row.matched_triggers.push_back(entries[i].discovery_triggers[pm.trigger]);
      if (!pm.all) continue;
      double phrase = 0;
      for (std::size_t j = pm.begin; j < pm.end; ++j) phrase += idf[phrase_tokens[j]];
      bonus = std::max(bonus, phrase);
    }
    phrase_begin = phrase_ends[i];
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
  const Stem st = stem_parts(token, has_digit(token));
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
