// The ranking file beside the index gives, for every prompt, the scores and the pick that the
// entries themselves give; a file made from another index, or cut or spoiled, is not used.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/discover_rank.h"

namespace zw {
namespace {

// A few hundred pages of words drawn from a small vocabulary, so that most share tokens, with
// hand-made pages for the confident and close cases.
std::vector<DiscoverEntry> index_entries() {
  // The 30 words include a stop word, plurals, mixed case, hyphens, punctuation and a non-ASCII
  // letter, so the generated pages pass through the tokenizer's special cases too.
  const std::vector<std::string> words = {
      "motor",  "driver", "sensor",  "board",   "stepper", "servo",  "relay",   "encoder",  "battery", "charger",
      "oled",   "usb-c",  "serial",  "bridge",  "mosfet",  "heater", "fan",     "esp32-c3", "stm32f103", "rp2040",
      "ina219", "led",    "strips",  "logging", "I2C",     "caf\xC3\xA9", "C++", "the",    "boards",   "drivers"};
  // A xorshift generator with a fixed seed, so the draws repeat from run to run. The state must
  // not start at zero: shifts and XORs of zero stay zero, and the same word would come out
  // forever.
  std::uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return words[x % words.size()];
  };
  auto phrase = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + next();
    return out;
  };
  std::vector<DiscoverEntry> out;
  for (int i = 0; i < 300; ++i) {
    DiscoverEntry e;
    e.owner = "owner" + std::to_string(i % 7);
    // The page number at the end keeps generated slugs distinct even when the same two words are
    // drawn.
    e.slug = next() + "-" + next() + "-" + std::to_string(i);
    e.type = i % 2 ? "component" : "module";
    e.title = phrase(3);
    e.brief = phrase(8) + ".";
    e.discovery_pitch = phrase(10);
    // Trigger counts run from 0 to 5 and lengths cycle through one to three words: page 5 gets
    // triggers of 1, 2, 3, 1 and 2 words. Pages with no triggers or no tags are thus in the index
    // as well.
    for (int t = 0; t < i % 6; ++t) e.discovery_triggers.push_back(phrase(1 + t % 3));
    for (int t = 0; t < i % 4; ++t) e.tags.push_back(next());
    out.push_back(std::move(e));
  }
  // These overwrite generated pages, so the indexes must stay below 300. Pages 77 and 78 share a
  // trigger to give two full matches for one prompt; page 91 has a trigger without text.
  out[42].discovery_triggers = {"quadrature encoder breakout", "rotary knob"};
  out[42].title = "Quadrature encoder";
  out[77].discovery_triggers = {"lora gateway", "long range radio"};
  out[78].discovery_triggers = {"lora gateway"};
  out[90].discovery_triggers = {"ina219 current meter", "power monitor"};
  out[91].discovery_triggers = {""};
  out[92].slug = "empty";
  return out;
}

// Besides likely matches, the prompts cover repeated words, stop words alone, no text and words
// found on no page.
const char* const kPrompts[] = {
    "I need a quadrature encoder breakout for my robot",
    "lora gateway",
    "long range radio for a lora gateway",
    "measure current with an ina219 current meter",
    "ina219",
    "stm32f103 motor driver board",
    "usb-c serial bridge with oled",
    "the of and",
    "",
    "caf\xC3\xA9 C++ i2c logging",
    "stepper stepper stepper drivers boards",
    "rotary knob",
    "power monitor",
    "nothing here matches zzz",
};

// The first two numbers must be given again to open(), which refuses the file if either differs;
// identity and time are read back from the file.
RankFileSource source() { return RankFileSource{12345, 678, "anonymous", 1700000000}; }

TEST(DiscoverRankFile, GivesTheScoresAndPickOfTheEntries) {
  const std::vector<DiscoverEntry> entries = index_entries();
  const std::string bytes = build_discover_rank_file(entries, source());
  auto file = DiscoverRankFile::open(bytes, 12345, 678);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->identity(), "anonymous");
  EXPECT_EQ(file->fetched_at(), 1700000000u);
  EXPECT_EQ(file->entry_count(), entries.size());
  int picks = 0;
  for (const char* prompt : kPrompts) {
    SCOPED_TRACE(prompt);
    const std::vector<ScoredEntry> want = score_discover_entries(prompt, entries);
    const auto got = file->score(prompt);
    // The outer result tells whether the file could be read; an empty list inside it is a valid
    // answer.
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*got)[i].entry_index, want[i].entry_index) << i;
      // Exact equality on purpose, without a tolerance: the file has to reproduce the very same
      // double.
      EXPECT_EQ((*got)[i].score, want[i].score) << i;
      EXPECT_EQ((*got)[i].matched_triggers, want[i].matched_triggers) << i;
    }
    const std::optional<Suggestion> pick = rank_discover_suggestion(prompt, entries);
    const auto from_file = file->suggest(prompt);
    ASSERT_TRUE(from_file);
    ASSERT_EQ(from_file->has_value(), pick.has_value());
    if (!pick) continue;
    ++picks;
    // The first star opens the read result, the second the optional pick; both were checked above.
    const DiscoverRankFile::Pick& p = **from_file;
    EXPECT_EQ(p.suggestion.entry_index, pick->entry_index);
    EXPECT_EQ(p.suggestion.score, pick->score);
    EXPECT_EQ(p.suggestion.matched_triggers, pick->matched_triggers);
    const DiscoverEntry& e = entries[pick->entry_index];
    EXPECT_EQ(p.entry.owner, e.owner);
    EXPECT_EQ(p.entry.slug, e.slug);
    EXPECT_EQ(p.entry.type, e.type);
    EXPECT_EQ(p.entry.title, e.title);
    EXPECT_EQ(p.entry.brief, e.brief);
    EXPECT_EQ(p.entry.discovery_pitch, e.discovery_pitch);
    EXPECT_EQ(p.entry.discovery_triggers, e.discovery_triggers);
    EXPECT_EQ(p.entry.tags, e.tags);
  }
  EXPECT_GE(picks, 3);  // the table holds confident prompts, not only refusals
}

TEST(DiscoverRankFile, IsNotUsedForAnotherIndexOrWhenCutOrSpoiled) {
  const std::vector<DiscoverEntry> entries = index_entries();
  const std::string bytes = build_discover_rank_file(entries, source());
  EXPECT_FALSE(DiscoverRankFile::open(bytes, 12346, 678));  // the index grew
  EXPECT_FALSE(DiscoverRankFile::open(bytes, 12345, 679));  // or was written again
  // One byte missing and one byte extra are both refused, so the length must fit exactly.
  EXPECT_FALSE(DiscoverRankFile::open(bytes.substr(0, bytes.size() - 1), 12345, 678));
  EXPECT_FALSE(DiscoverRankFile::open(bytes + "x", 12345, 678));
  EXPECT_FALSE(DiscoverRankFile::open("", 12345, 678));
  std::string wrong_magic = bytes;
  wrong_magic[0] = 'X';
  EXPECT_FALSE(DiscoverRankFile::open(wrong_magic, 12345, 678));
  // Any byte spoiled after the header: the file either answers as a file may, or says it is
  // damaged; it never reads outside itself.
  for (std::size_t at = 8 * 13; at < bytes.size(); at += 61) {
    // A fresh copy per round keeps the damage to a single byte.
    std::string spoiled = bytes;
    // XOR with a nonzero value changes the byte whatever it held. The step of 61 is odd, so the
    // offsets 104, 165, 226 and so on fall on differing positions within an 8-byte word.
    spoiled[at] = static_cast<char>(spoiled[at] ^ 0xA5);
    auto file = DiscoverRankFile::open(spoiled, 12345, 678);
    // Refusal at opening is one accepted outcome; otherwise the calls below just have to return,
    // whatever they answer.
    if (!file) continue;
    for (const char* prompt : {kPrompts[0], kPrompts[2], kPrompts[6]}) {
      (void)file->suggest(prompt);
      (void)file->score(prompt);
    }
  }
}

TEST(DiscoverRankFile, AnEmptyIndexSuggestsNothing) {
  const std::string bytes = build_discover_rank_file({}, source());
  auto file = DiscoverRankFile::open(bytes, 12345, 678);
  ASSERT_TRUE(file);
  auto got = file->suggest(kPrompts[0]);
  // No pages is not damage: the read succeeds and the pick inside is empty.
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace zw
