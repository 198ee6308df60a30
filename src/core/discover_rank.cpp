/*
 * Ranks discover entries against a prompt and picks one when the match is clear. Prompt and entry
 * texts go through the same tokenizer; the prompt becomes a Query of numbered tokens, each entry
 * keeps its best field weight per token, and rarity weights turn these into scores, which
 * confident_pick then judges. There are two routes to the same scores: score_query tokenizes the
 * entries in memory, while score_in_file reads the postings that build_discover_rank_file
 * prepared. Both add in query order and share the scoring helpers, so a change to one route must
 * be matched in the other. A Scratch carries reusable buffers through a call.
 */
#include "core/discover_rank.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "support/utf8.h"

namespace zw {

namespace {

// Limits the triggers reported for an entry; triggers past the tenth still compete for the bonus.
constexpr std::size_t kMaxMatchedTriggers = 10;

// Upper case is not accepted, so text must be folded first. With "#" and "+" in the set, "c#" and
// "c++" stay whole.
constexpr bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '+' || c == '-' || c == '.' ||
         c == '_';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_digit(std::string_view s) { return std::any_of(s.begin(), s.end(), is_digit); }

// These may stand inside a token but are trimmed from its ends and are where it splits. "+" and
// "#" are not among them, so "c++" keeps its tail.
constexpr bool is_joiner(char c) { return c == '-' || c == '.' || c == '_'; }

// ASCII as the tokenizer sees it: lower-cased token characters, a space for the rest, and 0
// for the apostrophe, which goes without a trace.
constexpr auto kTokenFold = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Dropping the apostrophe turns "don't" into "dont" rather than "don t". The NUL character
    // maps to a space, so a 0 in the table means just the apostrophe.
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
    // This moves `i` past the whole character, so a multi-byte character leaves one space: "naïve"
    // folds to "na ve".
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
    // Short forms such as "im" and "ive" are listed because the fold removes apostrophes before
    // the lookup. The text is static since the set holds views into it.
    static constexpr std::string_view kText =
        "a an the to for of on in my me i im ive id ill this that these those it its is are be been was with and or "
        "from at by your our we you can could do does did how what which who please need needs want wants make "
        "makes get gets some any will would should just using use used into via about there here as so if then "
        "than all also only one new now like help let give s t m d ll re ve";
    std::unordered_set<std::string_view> out;
    std::size_t i = 0;
    // The last word runs to the end of the text, after which `i` is one past the size and the loop
    // ends.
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
    // Bit n of a letter's byte says that a stop word of n letters starts with it; "the" sets bit 3
    // for "t". The byte has room for lengths up to 7.
    for (std::string_view word : stop_words()) out[static_cast<std::size_t>(word[0] - 'a')] |= 1u << word.size();
    return out;
  }();
  // The piece must not be empty, since its first byte is read. The limit of 6 is the longest word
  // in the list and has to grow with it.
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

// At most one ending is removed, and then perhaps a final "e". Tokens of up to three bytes and
// tokens with a digit stay whole, which keeps part numbers intact. "sense", "senses", "sensed" and
// "sensing" all end as "sens".
Stem stem_parts(std::string_view t, bool digit) {
  const std::size_t n = t.size();
  if (n <= 3 || digit) return {n, false};
  // "batteries" keeps "batter" and gains a "y", giving "battery", which matches the singular.
  if (n > 5 && ends_with(t, "ies")) return {n - 3, true};  // ends in "y": no final "e" to drop
  std::size_t keep = n;
  if (n > 5 && ends_with(t, "ing")) {
    keep = n - 3;
  } else if (n >= 5 && ends_with(t, "ed") && !ends_with(t, "eed")) {
    // The "eed" exception keeps "speed" from turning into "spe".
    keep = n - 2;
  } else if (ends_with(t, "ches") || ends_with(t, "shes") || ends_with(t, "xes") || ends_with(t, "sses")) {
    // Tested before the plain "s" rule so that "boxes" gives "box" and "switches" gives "switch".
    keep = n - 2;
  } else if (ends_with(t, "s") && !ends_with(t, "ss") && !ends_with(t, "us")) {
    // "glass" and "status" are left alone, since their final "s" is taken as part of the word.
    keep = n - 1;
  }
  // Only stems longer than four lose the "e": "codes" gives "code", and "code" itself stays, so
  // the two still match.
  if (keep > 4 && t[keep - 1] == 'e') --keep;
  return {keep, false};
}

// Buffers reused from text to text to spare allocations. `slug` is separate because the tokenizer
// reads it while it writes `folded`. A tokenizer call nested inside `emit` on the same Scratch
// would overwrite the text being walked.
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
    // A stem ending in an added "y" is not a slice of the folded text, so it is assembled in its
    // own buffer.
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
    // Trimming can leave nothing, as with a lone "-", and is_stop_word needs at least one byte.
    if (piece.empty() || is_stop_word(piece)) continue;
    bool digit = false, joined = false;
    for (char c : piece) {
      digit = digit || is_digit(c);
      joined = joined || is_joiner(c);
    }
    emit_stemmed(piece, digit);
    // "low-power" gives "low-power", "low" and "power". A joined piece with a digit, such as
    // "stm32-f4", stays one token, so its fragments cannot match other parts.
    if (digit || !joined) continue;
    std::size_t a = 0;
    while (a <= piece.size()) {
      std::size_t b = a;
      while (b < piece.size() && !is_joiner(piece[b])) ++b;
      const std::string_view part = piece.substr(a, b - a);
      // Two joiners in a row leave an empty part, which is skipped. Parts have no digit here,
      // because pieces with one were left above.
      if (!part.empty() && part != piece && !is_stop_word(part)) emit_stemmed(part, false);
      a = b + 1;
    }
  }
}

// The slug's tokens read it with its "-" as spaces.
std::string_view slug_as_words(std::string_view slug, Scratch& s) {
  // Left as it is, "esp32-power-meter" would be one token because of its digits; with spaces it
  // gives three. The view lasts until the next slug uses the same Scratch.
  s.slug.assign(slug);
  std::replace(s.slug.begin(), s.slug.end(), '-', ' ');
  return s.slug;
}

// The prompt's distinct tokens, numbered in order of first appearance.
struct Query {
  // The key type lets a string_view be looked up without building a string for it.
  std::unordered_map<std::string, std::uint32_t, TokenHash, std::equal_to<>> index;
  // Cheap filters before hashing: which first bytes and which lengths (up to 63) occur.
  std::uint64_t first_bytes[4] = {};
  std::uint64_t lengths = 0;
  bool long_tokens = false;

  std::size_t size() const { return index.size(); }
  void add(std::string_view token) {
    // A repeated word keeps its first number, so size() counts distinct tokens and the numbers run
    // from 0 without gaps.
    if (index.contains(token)) return;
    index.emplace(std::string(token), static_cast<std::uint32_t>(index.size()));
    const auto b = static_cast<unsigned char>(token.front());
    // Four words of 64 bits cover the 256 byte values: "s" is 115, so it sets bit 51 of word 1.
    first_bytes[b >> 6] |= std::uint64_t{1} << (b & 63);
    if (token.size() < 64) lengths |= std::uint64_t{1} << token.size();
    else long_tokens = true;
  }
  // The filters can let an absent token through to the hash lookup but cannot reject a present
  // one. Most words of an entry are not in the prompt, so this path has to be cheap.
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
// Codes rise with their weights, so the larger of two codes is also the heavier field. They index
// kWeights and must fit the three low bits of a posting.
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

// Rare tokens weigh more: among 100 entries a token held by 1 gets ln(51), about 3.93, and one
// held by all gets about 0.69. The inner +1 avoids dividing by zero and the outer one keeps the
// result positive.
double token_idf(double entries, std::uint32_t df) { return std::log(entries / (static_cast<double>(df) + 1.0) + 1.0); }

// `m` of the `q` query tokens matched, their weighted sum and the best full trigger's bonus.
double entry_score(std::size_t m, std::size_t q, double sum, double bonus) {
  // The first factor rewards coverage, from just above 0.5 to 1.5. With 2 of 4 tokens, a sum of 6
  // and a bonus of 1 the score is (0.5 + 0.5) * (6 + 2) = 8. `q` must not be zero; both scorers
  // return early for an empty query.
  return std::round(((static_cast<double>(m) / static_cast<double>(q)) + 0.5) * (sum + 2.0 * bonus) * 100.0) / 100.0;
}

// Best first; equal scores keep the entries' order.
void sort_best_first(std::vector<ScoredEntry>& rows) {
  // Rounded scores tie easily, so the sort must be stable, and both scorers hand over their rows
  // in ascending entry order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ScoredEntry& a, const ScoredEntry& b) { return a.score > b.score; });
}

// Works in two passes, because a token's rarity is known only once every entry has been read: the
// first collects matches and counts, the second computes scores from them.
std::vector<ScoredEntry> score_query(const Query& query, std::span<const DiscoverEntry> entries, Scratch& s) {
  const std::size_t q = query.size();
  if (q == 0 || entries.empty()) return {};

  // Each entry's best weight per query token, kept sparse: a long prompt times a large index
  // would not fit as a table.
  std::vector<std::uint8_t> best(q, 0);
  std::vector<std::uint32_t> touched;
  std::vector<Match> matches;
  // Matches of all entries lie in one vector, and ends[i] closes entry i's run; the run starts
  // where the previous one ended. `phrase_ends` works the same way for triggers.
  std::vector<std::size_t> ends(entries.size());
  std::vector<std::uint32_t> df(q, 0);
  std::vector<PhraseMatch> phrases;
  std::vector<std::uint32_t> phrase_tokens;
  std::vector<std::size_t> phrase_ends(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DiscoverEntry& e = entries[i];
    auto note = [&](std::uint32_t k, std::uint8_t code) {
      // A zero in `best` marks the first sight of a token in this entry, so each token is listed
      // in `touched` once.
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
          // A trigger with a missing token is still kept if it holds a query token: it gets
          // reported as matched but earns no bonus.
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
    // Puts the matches in query order. Floating-point sums depend on the order of addition, and
    // score_in_file adds in this order too.
    std::sort(touched.begin(), touched.end());
    for (std::uint32_t k : touched) {
      matches.push_back({k, best[k]});
      // Counts entries, not occurrences: a token repeated within one entry adds one.
      ++df[k];
      // Resetting just the touched slots readies `best` for the next entry without clearing the
      // whole query's width.
      best[k] = 0;
    }
    touched.clear();
    ends[i] = matches.size();
  }

  const double n = static_cast<double>(entries.size());
  std::vector<double> idf(q);
  for (std::size_t k = 0; k < q; ++k) idf[k] = token_idf(n, df[k]);

  std::vector<ScoredEntry> out;
  std::size_t begin = 0, phrase_begin = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t end = ends[i];
    const std::size_t m = end - begin;
    // An entry without matches has no trigger matches either and gives no row, but the start
    // marker still moves on for the next entry.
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
      // A token repeated in the trigger counts each time. Only the best complete trigger gives the
      // bonus, so many similar triggers do not add up.
      for (std::size_t j = pm.begin; j < pm.end; ++j) phrase += idf[phrase_tokens[j]];
      bonus = std::max(bonus, phrase);
    }
    phrase_begin = phrase_ends[i];
    row.score = entry_score(m, q, sum, bonus);
    out.push_back(std::move(row));
  }
  sort_best_first(out);
  return out;
}

// The part-number-like words of the prompt: runs that hold a digit and a letter.
std::vector<std::string> part_numbers(std::string_view prompt) {
  // Matches runs of 4 to 64 characters, in lower case only, hence the folding below. The pattern
  // is compiled once.
  static const re2::RE2 pattern("([a-z0-9][a-z0-9._+-]{3,63})");
  const std::string lower = discover_lower(prompt);
  re2::StringPiece input(lower.data(), lower.size());
  re2::StringPiece found;
  std::vector<std::string> out;
  while (re2::RE2::FindAndConsume(&input, pattern, &found)) {
    const bool letter = std::any_of(found.begin(), found.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    // Both kinds of character are required: "max30102" qualifies, while "sensor" and "2024" do
    // not. A quantity such as "400khz" qualifies as well.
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
  // Repeated tokens stay in the result, so its size is the trigger's token count rather than the
  // number of distinct ones.
  if (!all || ks.empty()) return std::nullopt;
  return ks;
}

// Whether one of the entry's triggers has exactly the query's tokens as its set.
bool has_exact_trigger(const std::vector<std::string>& triggers, const Query& query, Scratch& s) {
  for (const std::string& t : triggers) {
    auto ks = trigger_in_query(t, query, s);
    if (!ks) continue;
    std::sort(ks->begin(), ks->end());
    // Every token of the trigger is already known to be in the query, so an equal number of
    // distinct tokens means the two sets are the same.
    if (static_cast<std::size_t>(std::unique(ks->begin(), ks->end()) - ks->begin()) == query.size()) return true;
  }
  return false;
}

// The top of `scored` when the match is confident. `triggers_of(i)` gives entry i's triggers;
// `each_entry(f)` calls f(i) for every entry that may hold a trigger made of query tokens only.
template <class TriggersOf, class EachEntry>
std::optional<Suggestion> confident_pick(std::string_view prompt, const Query& query, std::vector<ScoredEntry>& scored,
                                         TriggersOf&& triggers_of, EachEntry&& each_entry, Scratch& s) {
  // Expects `scored` with the best first. A pick must clear three tests: the part number, a full
  // trigger of two or more tokens, and either a clear lead or an exact trigger that no other entry
  // shares.
  if (scored.empty()) return std::nullopt;
  ScoredEntry& top = scored.front();
  // One caller returns a reference and the other a new vector; binding to a const reference keeps
  // the temporary alive to the end of the function.
  const std::vector<std::string>& top_triggers = triggers_of(top.entry_index);

  const std::vector<std::string> parts = part_numbers(prompt);
  if (!parts.empty()) {
    bool named = false;
    for (const std::string& t : top_triggers) {
      const std::string lower = discover_lower(t);
      // A substring is enough, so a prompt with "max30102" accepts the trigger "max30102 sensor".
      // One of the prompt's part numbers has to be found, not each of them.
      named = named || std::any_of(parts.begin(), parts.end(),
                                   [&](const std::string& p) { return lower.find(p) != std::string::npos; });
    }
    if (!named) return std::nullopt;
  }

  // A lone row leads by default, and a runner-up at zero is caught before the division. A score of
  // 10 against 8 leads at 1.25, while 9 against 8 is 1.125 and does not.
  const bool leads = scored.size() < 2 || scored[1].score <= 0 || top.score / scored[1].score >= 1.15;

  std::size_t longest = 0;
  for (const std::string& t : top_triggers)
    if (auto ks = trigger_in_query(t, query, s)) longest = std::max(longest, ks->size());
  // A single-word trigger is too weak for a suggestion, however high the score.
  if (longest < 2) return std::nullopt;

  // In a close race the prompt must be the top entry's trigger, word set for word set, and belong
  // to that entry alone.
  if (!leads) {
    if (!has_exact_trigger(top_triggers, query, s)) return std::nullopt;
    bool other = false;
    each_entry([&](std::size_t i) {
      if (!other && i != top.entry_index && has_exact_trigger(triggers_of(i), query, s)) other = true;
    });
    if (other) return std::nullopt;
  }
  // The trigger texts are moved out, so the first row of `scored` is no longer complete
  // afterwards.
  return Suggestion{std::move(top.matched_triggers), top.entry_index, top.score};
}

}  // namespace

// Unlike the tokenizer's fold, this keeps apostrophes and punctuation as they are, so ASCII text
// keeps its length.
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

// Expects a token that is already folded; the digit test made here is the one the tokenizer makes
// while scanning.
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
    // A trigger made of nothing but stop words has no tokens and gives no phrase.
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
  return confident_pick(
      prompt, query, scored, [&](std::size_t i) -> const std::vector<std::string>& { return entries[i].discovery_triggers; },
      [&](auto&& each) {
        for (std::size_t i = 0; i < entries.size(); ++i) each(i);
      },
      s);
}

// ---- the ranking file
//
// A header of u64 fields, then arrays of u32 (read with memcpy, so any alignment will do):
//   tokens    {text, first posting, postings}    in byte order of their text
//   postings  entry << 3 | weight code           by token, entries ascending
//   entries   {owner, slug, type, title, brief, pitch, first trigger, triggers, first tag, tags}
//   triggers  {text, first token, tokens}        by entry, in order
//   token ids                                    by trigger, in order, duplicates kept
//   tags      {text}                             by entry, in order
//   texts     {offset, length}                   into the pool
// and the pool of text bytes.

namespace {

// Compared in full when a file is loaded. The header has no other mark of its format, so a changed
// layout needs a changed value.
constexpr char kRankMagic[8] = {'Z', 'W', 'R', 'A', 'N', 'K', '\x01', '\n'};
// The order is the header's order on disk, and the same constants index the array starts in
// RankView. Moving or inserting a field changes the format.
enum HeaderField : std::size_t {
  kIndexSize,
  kIndexMtime,
  kFetchedAt,
  kIdentity,
  kEntries,
  kTokens,
  kPostings,
  kTriggers,
  kTokenIds,
  kTags,
  kTexts,
  kPool,
  kHeaderFields
};
// Sizes of one record in u32 words. They must match what build_discover_rank_file pushes for each
// record.
constexpr std::size_t kTokenWords = 3, kEntryWords = 10, kTriggerWords = 3, kTextWords = 2;
constexpr std::size_t kHeaderBytes = sizeof kRankMagic + kHeaderFields * 8;

// Collects every text in one pool and hands out numbers for them. The first text, "abc", is stored
// as {0, 3} and gets number 0. Equal texts are stored again rather than shared.
struct RankWriter {
  std::vector<std::uint32_t> texts;
  std::string pool;
  std::uint32_t text(std::string_view t) {
    texts.push_back(static_cast<std::uint32_t>(pool.size()));
    texts.push_back(static_cast<std::uint32_t>(t.size()));
    pool.append(t);
    return static_cast<std::uint32_t>(texts.size() / kTextWords - 1);
  }
};

// Numbers are written in the machine's own byte order, the same way RankView copies them back.
void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}
void put_u32s(std::string& out, const std::vector<std::uint32_t>& v) {
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// A read of the file that stops believing it at the first index out of range.
struct RankView {
  // Only a view of the file is held, so the buffer must outlive it. `bad` is set by the const
  // readers and never cleared after loading; callers test it after a run of reads instead of after
  // each one.
  std::string_view bytes;
  std::uint64_t head[kHeaderFields] = {};
  std::size_t at[kHeaderFields] = {};  // where each array starts
  mutable bool bad = false;

  bool load(std::string_view b) {
    bytes = b;
    if (b.size() < kHeaderBytes || std::memcmp(b.data(), kRankMagic, sizeof kRankMagic) != 0) return false;
    for (std::size_t i = 0; i < kHeaderFields; ++i) std::memcpy(&head[i], b.data() + sizeof kRankMagic + i * 8, 8);
    const std::uint64_t words[] = {head[kTokens] * kTokenWords, head[kPostings], head[kEntries] * kEntryWords,
                                   head[kTriggers] * kTriggerWords, head[kTokenIds], head[kTags],
                                   head[kTexts] * kTextWords};
    // This is the file's array order, which differs from the enum's, where entries come before
    // tokens. It must pair up with `words` above and with the writer's loop.
    const std::size_t starts[] = {kTokens, kPostings, kEntries, kTriggers, kTokenIds, kTags, kTexts};
    std::uint64_t offset = kHeaderBytes;
    for (std::size_t i = 0; i < 7; ++i) {
      // The limit keeps the running offset far from wrapping: seven arrays at the cap come to
      // about 1.2e12 bytes.
      if (words[i] > (std::uint64_t{1} << 32) * kEntryWords) return false;
      at[starts[i]] = static_cast<std::size_t>(offset);
      offset += words[i] * 4;
    }
    at[kPool] = static_cast<std::size_t>(offset);
    // The sizes must add up to the file exactly, so a shortened file and one with extra bytes are
    // both refused. The pool's own limit is tested first to keep the sum from wrapping.
    return head[kPool] <= (std::uint64_t{1} << 40) && offset + head[kPool] == b.size();
  }
  // `i` counts u32 words, not records, so callers multiply by the record size. An index out of
  // range marks the view bad and gives 0 without reading.
  std::uint32_t word(HeaderField array, std::uint64_t i) const {
    const std::uint64_t count = array == kTokens     ? head[kTokens] * kTokenWords
                                : array == kEntries  ? head[kEntries] * kEntryWords
                                : array == kTriggers ? head[kTriggers] * kTriggerWords
                                : array == kTexts    ? head[kTexts] * kTextWords
                                                     : head[array];
    if (i >= count) {
      bad = true;
      return 0;
    }
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at[array] + i * 4, 4);
    return v;
  }
  std::string_view text(std::uint64_t ref) const {
    const std::uint32_t off = word(kTexts, ref * kTextWords), len = word(kTexts, ref * kTextWords + 1);
    // The sum is made in 64 bits, since two large u32 values could wrap to a small one and pass.
    if (static_cast<std::uint64_t>(off) + len > head[kPool]) {
      bad = true;
      return {};
    }
    return bytes.substr(at[kPool] + off, len);
  }
  // Fields are numbered in the entry layout's order: 6 and 7 locate the triggers, 8 and 9 the
  // tags.
  std::uint32_t entry_field(std::uint64_t e, std::size_t f) const { return word(kEntries, e * kEntryWords + f); }
  // The token's number, when the file holds it.
  std::optional<std::uint32_t> find_token(std::string_view token) const {
    // The binary search relies on the tokens being sorted by bytes, as the builder leaves them. It
    // also stops once the view is bad, when the texts it compares mean nothing.
    std::uint64_t lo = 0, hi = head[kTokens];
    while (lo < hi && !bad) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      const std::string_view t = text(word(kTokens, mid * kTokenWords));
      if (t == token) return static_cast<std::uint32_t>(mid);
      if (t < token) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }
  std::vector<std::string> triggers(std::uint64_t e) const {
    std::vector<std::string> out;
    const std::uint32_t first = entry_field(e, 6), count = entry_field(e, 7);
    // The end is computed in 64 bits, and the test of `bad` stops a huge count at its first read
    // out of range.
    for (std::uint64_t t = first; t < std::uint64_t{first} + count && !bad; ++t)
      out.emplace_back(text(word(kTriggers, t * kTriggerWords)));
    return out;
  }
  DiscoverEntry entry(std::uint64_t e) const {
    DiscoverEntry out;
    out.owner = text(entry_field(e, 0));
    out.slug = text(entry_field(e, 1));
    out.type = text(entry_field(e, 2));
    out.title = text(entry_field(e, 3));
    out.brief = text(entry_field(e, 4));
    out.discovery_pitch = text(entry_field(e, 5));
    out.discovery_triggers = triggers(e);
    const std::uint32_t first = entry_field(e, 8), count = entry_field(e, 9);
    for (std::uint64_t t = first; t < std::uint64_t{first} + count && !bad; ++t) out.tags.emplace_back(text(word(kTags, t)));
    return out;
  }
};

// score_query over the file: only the entries holding a query token are visited.
std::vector<ScoredEntry> score_in_file(const Query& query, const RankView& v) {
  const std::size_t q = query.size();
  const std::uint64_t entries = v.head[kEntries];
  if (q == 0 || entries == 0) return {};
  // The query's tokens in query order, with the file's number for each.
  std::vector<std::optional<std::uint32_t>> token_of(q);
  // The map is walked in no fixed order, so each result goes into the slot of its query number.
  for (const auto& [text, k] : query.index) token_of[k] = v.find_token(text);
  std::unordered_map<std::uint32_t, std::uint32_t> k_of;  // the file's token number -> query index
  std::vector<std::uint32_t> df(q, 0);
  for (std::size_t k = 0; k < q; ++k) {
    // A token the file does not hold adds nothing to any sum but still counts in `q`, so it lowers
    // the coverage of every entry.
    if (!token_of[k]) continue;
    k_of.emplace(*token_of[k], static_cast<std::uint32_t>(k));
    // There is one posting per entry and token, so the length of the list is also the number of
    // entries holding the token.
    df[k] = v.word(kTokens, std::uint64_t{*token_of[k]} * kTokenWords + 2);
  }
  const double n = static_cast<double>(entries);
  std::vector<double> idf(q);
  for (std::size_t k = 0; k < q; ++k) idf[k] = token_idf(n, df[k]);

  // Each entry's sum in query order, as the full scorer adds it.
  std::unordered_map<std::uint32_t, std::pair<double, std::uint32_t>> acc;  // entry -> sum, matched tokens
  for (std::size_t k = 0; k < q && !v.bad; ++k) {
    if (!token_of[k]) continue;
    const std::uint32_t first = v.word(kTokens, std::uint64_t{*token_of[k]} * kTokenWords + 1);
    for (std::uint64_t p = first; p < std::uint64_t{first} + df[k] && !v.bad; ++p) {
      const std::uint32_t posting = v.word(kPostings, p);
      // Entry 5 with code 3 is stored as 43: the low three bits give 3 and the rest gives 5. A
      // code without a weight or an entry past the end marks the file bad.
      const std::uint32_t code = posting & 7;
      if (code == 0 || code > kTrigger || (posting >> 3) >= entries) {
        v.bad = true;
        break;
      }
      auto& [sum, m] = acc[posting >> 3];
      sum += kWeights[code] * idf[k];
      ++m;
    }
  }
  std::vector<std::uint32_t> order;
  order.reserve(acc.size());
  for (const auto& [e, _] : acc) order.push_back(e);
  // The map's order is arbitrary; ascending entries make ties come out as they do in score_query.
  std::sort(order.begin(), order.end());

  std::vector<ScoredEntry> out;
  std::vector<std::uint32_t> phrase_ks;
  for (std::uint32_t e : order) {
    if (v.bad) break;
    const auto& [sum, m] = acc[e];
    ScoredEntry row;
    row.entry_index = e;
    double bonus = 0;
    const std::uint32_t first = v.entry_field(e, 6), count = v.entry_field(e, 7);
    for (std::uint64_t t = first; t < std::uint64_t{first} + count && !v.bad; ++t) {
      const std::uint32_t tok_first = v.word(kTriggers, t * kTriggerWords + 1);
      const std::uint32_t tok_count = v.word(kTriggers, t * kTriggerWords + 2);
      bool all = true;
      phrase_ks.clear();
      for (std::uint64_t i = tok_first; i < std::uint64_t{tok_first} + tok_count && !v.bad; ++i) {
        // `k_of` holds just the query's tokens, so a miss means that this trigger word is not in
        // the prompt.
        auto it = k_of.find(v.word(kTokenIds, i));
        if (it == k_of.end()) all = false;
        else phrase_ks.push_back(it->second);
      }
      if (phrase_ks.empty()) continue;
      if (row.matched_triggers.size() < kMaxMatchedTriggers)
        row.matched_triggers.emplace_back(v.text(v.word(kTriggers, t * kTriggerWords)));
      if (!all) continue;
      double phrase = 0;
      for (std::uint32_t k : phrase_ks) phrase += idf[k];
      bonus = std::max(bonus, phrase);
    }
    row.score = entry_score(m, q, sum, bonus);
    out.push_back(std::move(row));
  }
  sort_best_first(out);
  return out;
}

}  // namespace

// Tokenizes each entry once and turns the result around, from tokens per entry to entries per
// token. Record order and field order here are the format that RankView reads, so the two change
// together.
std::string build_discover_rank_file(std::span<const DiscoverEntry> entries, const RankFileSource& source) {
  Scratch s;
  RankWriter w;
  // Every token with its entries and the best weight in each; the triggers' tokens in order.
  std::unordered_map<std::string, std::vector<std::uint32_t>, TokenHash, std::equal_to<>> postings;
  std::vector<std::string> trigger_token_texts;
  std::vector<std::uint32_t> entry_words, trigger_words, trigger_token_counts, tag_words;
  std::unordered_map<std::string, std::uint8_t, TokenHash, std::equal_to<>> best;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DiscoverEntry& e = entries[i];
    best.clear();
    auto note = [&](std::uint8_t code) {
      return [&best, code](std::string_view token) {
        auto it = best.find(token);
        if (it == best.end()) best.emplace(std::string(token), code);
        else it->second = std::max(it->second, code);
      };
    };
    // These six texts become fields 0 to 5 of the entry, in the order RankView::entry reads them.
    for (const std::string& field : {e.owner, e.slug, e.type, e.title, e.brief, e.discovery_pitch})
      entry_words.push_back(w.text(field));
    // Taken before this entry's triggers are added, so it is the number of its first one.
    entry_words.push_back(static_cast<std::uint32_t>(trigger_words.size() / kTriggerWords));
    entry_words.push_back(static_cast<std::uint32_t>(e.discovery_triggers.size()));
    for (const std::string& t : e.discovery_triggers) {
      trigger_words.push_back(w.text(t));
      trigger_words.push_back(static_cast<std::uint32_t>(trigger_token_texts.size()));
      std::uint32_t count = 0;
      for_each_token(t, s, [&](std::string_view token) {
        trigger_token_texts.emplace_back(token);
        ++count;
        note(kTrigger)(token);
      });
      trigger_words.push_back(count);
    }
    for_each_token(e.title, s, note(kTitle));
    for_each_token(slug_as_words(e.slug, s), s, note(kTitle));
    for (const std::string& t : e.tags) for_each_token(t, s, note(kTag));
    for_each_token(e.brief, s, note(kBrief));
    entry_words.push_back(static_cast<std::uint32_t>(tag_words.size()));
    entry_words.push_back(static_cast<std::uint32_t>(e.tags.size()));
    for (const std::string& t : e.tags) tag_words.push_back(w.text(t));
    for (const auto& [token, code] : best) {
      auto it = postings.find(token);
      if (it == postings.end()) it = postings.emplace(token, std::vector<std::uint32_t>()).first;
      // Entries are visited in ascending order and each adds one posting per token, so the lists
      // come out sorted. The shift leaves 29 bits for the entry number.
      it->second.push_back(static_cast<std::uint32_t>(i) << 3 | code);
    }
  }
  std::vector<std::string_view> tokens;
  tokens.reserve(postings.size());
  for (const auto& [token, _] : postings) tokens.push_back(token);
  // Needed by find_token's binary search; it also makes the same entries give the same bytes,
  // whatever order the hash map has.
  std::sort(tokens.begin(), tokens.end());
  std::unordered_map<std::string_view, std::uint32_t> number;
  std::vector<std::uint32_t> token_words, posting_words;
  for (std::string_view t : tokens) {
    number.emplace(t, static_cast<std::uint32_t>(number.size()));
    const std::vector<std::uint32_t>& list = postings.find(t)->second;
    token_words.push_back(w.text(t));
    token_words.push_back(static_cast<std::uint32_t>(posting_words.size()));
    token_words.push_back(static_cast<std::uint32_t>(list.size()));
    posting_words.insert(posting_words.end(), list.begin(), list.end());
  }
  // Trigger tokens were kept as text until now because the numbers exist only after sorting. Each
  // was also noted as a posting, so the lookup finds it.
  std::vector<std::uint32_t> token_ids;
  token_ids.reserve(trigger_token_texts.size());
  for (const std::string& t : trigger_token_texts) token_ids.push_back(number.at(t));
  // Added before the header is filled in, since the header records the final sizes of the texts
  // and the pool.
  const std::uint32_t identity = w.text(source.identity);

  std::string out(kRankMagic, sizeof kRankMagic);
  const std::uint64_t head[kHeaderFields] = {source.index_size,
                                             static_cast<std::uint64_t>(source.index_mtime_ns),
                                             source.fetched_at,
                                             identity,
                                             entries.size(),
                                             tokens.size(),
                                             posting_words.size(),
                                             trigger_words.size() / kTriggerWords,
                                             token_ids.size(),
                                             tag_words.size(),
                                             w.texts.size() / kTextWords,
                                             w.pool.size()};
  for (std::uint64_t h : head) put_u64(out, h);
  for (const auto* a : {&token_words, &posting_words, &entry_words, &trigger_words, &token_ids, &tag_words, &w.texts})
    put_u32s(out, *a);
  out += w.pool;
  return out;
}

std::optional<DiscoverRankFile> DiscoverRankFile::open(std::string_view bytes, std::uint64_t index_size,
                                                       std::int64_t index_mtime_ns) {
  RankView v;
  if (!v.load(bytes)) return std::nullopt;
  // The file answers only for the index it was built from, recognised by size and modification
  // time. The signed time is cast the same way when written, so negative values compare correctly.
  if (v.head[kIndexSize] != index_size || v.head[kIndexMtime] != static_cast<std::uint64_t>(index_mtime_ns))
    return std::nullopt;
  (void)v.text(v.head[kIdentity]);
  if (v.bad) return std::nullopt;
  DiscoverRankFile f;
  // Just the view is stored, so the caller must keep the bytes alive and unchanged while this
  // object is in use.
  f.bytes_ = bytes;
  return f;
}

namespace {
// Each public method reads the header again through this; it costs about a hundred bytes of
// copying and leaves the arrays where they are.
RankView view_of(std::string_view bytes) {
  RankView v;
  v.bad = !v.load(bytes);
  return v;
}
}  // namespace

std::string_view DiscoverRankFile::identity() const {
  const RankView v = view_of(bytes_);
  return v.text(v.head[kIdentity]);
}
std::uint64_t DiscoverRankFile::fetched_at() const { return view_of(bytes_).head[kFetchedAt]; }
std::size_t DiscoverRankFile::entry_count() const { return static_cast<std::size_t>(view_of(bytes_).head[kEntries]); }

std::optional<std::vector<ScoredEntry>> DiscoverRankFile::score(std::string_view prompt) const {
  const RankView v = view_of(bytes_);
  Scratch s;
  const Query query = make_query(prompt, s);
  std::vector<ScoredEntry> scored = score_in_file(query, v);
  // An empty optional means a damaged file, while an empty list means that nothing matched.
  if (v.bad) return std::nullopt;
  return scored;
}

// The outer optional is empty when the file proves damaged; the inner one is empty when the file
// is sound but no match is confident.
std::optional<std::optional<DiscoverRankFile::Pick>> DiscoverRankFile::suggest(std::string_view prompt) const {
  const RankView v = view_of(bytes_);
  Scratch s;
  const Query query = make_query(prompt, s);
  std::vector<ScoredEntry> scored = score_in_file(query, v);
  if (v.bad) return std::nullopt;
  std::optional<Suggestion> pick = confident_pick(
      prompt, query, scored, [&](std::size_t i) { return v.triggers(i); },
      [&](auto&& each) {
        // The scored rows are enough here: an entry with an exact trigger holds a query token and
        // therefore has a row.
        for (const ScoredEntry& row : scored) each(row.entry_index);
      },
      s);
  // Tested again because judging the match reads triggers from the file, which can mark the view
  // bad after scoring went well.
  if (v.bad) return std::nullopt;
  if (!pick) return std::optional<Pick>();
  // Only the chosen entry is read out in full; scoring worked from numbers and trigger texts.
  DiscoverEntry entry = v.entry(pick->entry_index);
  if (v.bad) return std::nullopt;
  return std::optional<Pick>(Pick{std::move(*pick), std::move(entry)});
}

}  // namespace zw
