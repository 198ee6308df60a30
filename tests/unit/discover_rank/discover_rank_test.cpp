// The discovery ranker: tokens, stems, scores and the confidence rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/discover_rank.h"
#include "platform/icu.h"
#include "platform/unicode.h"
#include "support/utf8.h"

namespace zw {
namespace {

using Tokens = std::vector<std::string>;

DiscoverEntry page(std::string slug, std::vector<std::string> triggers = {}, std::string title = "") {
  DiscoverEntry e;
  e.owner = "acme";
  e.slug = std::move(slug);
  e.title = std::move(title);
  e.discovery_triggers = std::move(triggers);
  return e;
}

TEST(DiscoverTokenize, Examples) {
  const struct {
    const char* text;
    Tokens tokens;
  } cases[] = {
      {"I'm looking for an STM32 board", {"look", "stm32", "board"}},
      {"USB-C connectors", {"usb-c", "usb", "c", "connector"}},
      {"ESP32-C3 dev-kit", {"esp32-c3", "dev-kit", "dev", "kit"}},
      {"Raspberry Pi's GPIO pins", {"raspberry", "pis", "gpio", "pin"}},
      {"don't DON\u2019T", {"dont", "dont"}},
      {"--node.js.. #C++ (i2c)", {"node.j", "node", "js", "#c++", "i2c"}},
      {"Use uses", {"use"}},
      {"the-and_of stop-words", {"the-and_of", "stop-word", "stop", "word"}},
      {"caf\u00e9 na\u00efve", {"caf", "na"}},  // "ve" is a stop word
      {"\u212Aelvin \u0130stanbul", {"kelvin", "stanbul"}},  // K sign to "k"; dotted I to "i" and a mark
      {"a, the; \u65e5\u672c \xff\xfe ...", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_discover_text(c.text), c.tokens) << c.text;
}

TEST(DiscoverTokenize, Stemmer) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"batteries", "battery"}, {"series", "sery"},  {"fries", "frie"},       {"needed", "need"},
      {"agreed", "agreed"},     {"uses", "use"},     {"boxes", "box"},        {"classes", "class"},
      {"status", "status"},     {"module", "modul"}, {"modules", "modul"},    {"tested", "test"},
      {"node.js", "node.j"},    {"pis", "pis"},      {"rings", "ring"},       {"looking", "look"},
      {"led", "led"},           {"bused", "bus"},    {"stm32s", "stm32s"},    {"dishes", "dish"},
      {"bless", "bless"},       {"lines", "line"},   {"engines", "engin"},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_token(c.in), c.out) << c.in;
}

TEST(DiscoverTokenize, EntryTokensFillTheFourSets) {
  DiscoverEntry e = page("motor-kit", {"Motor driver", "...", "H-bridge"}, "Dual Motor");
  e.tags = {"robotics", "Motors"};
  e.brief = "Drives two motors";
  e.discovery_pitch = "pitch words";
  const EntryTokens t = entry_tokens(e);
  ASSERT_EQ(t.phrases.size(), 2u);  // "..." has no token
  EXPECT_EQ(t.phrases[0].text, "Motor driver");
  EXPECT_EQ(t.phrases[0].tokens, (Tokens{"motor", "driver"}));
  EXPECT_EQ(t.phrases[1].tokens, (Tokens{"h-bridg", "h", "bridg"}));
  EXPECT_EQ(t.trigger_tokens, (TokenSet{"motor", "driver", "h-bridg", "h", "bridg"}));
  EXPECT_EQ(t.title_tokens, (TokenSet{"dual", "motor", "kit"}));
  EXPECT_EQ(t.tag_tokens, (TokenSet{"robotic", "motor"}));
  EXPECT_EQ(t.brief_tokens, (TokenSet{"driv", "two", "motor"}));
}

TEST(DiscoverScore, WorkedExample) {
  const std::vector<DiscoverEntry> entries{page("motor-kit", {"motor driver"}), page("widget", {}, "Motor")};
  const auto scored = score_discover_entries("motor driver", entries);
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_EQ(scored[0].entry_index, 0u);
  EXPECT_DOUBLE_EQ(scored[0].score, 9.03);
  EXPECT_EQ(scored[0].matched_triggers, (Tokens{"motor driver"}));
  EXPECT_EQ(scored[1].entry_index, 1u);
  EXPECT_DOUBLE_EQ(scored[1].score, 1.02);
  EXPECT_TRUE(scored[1].matched_triggers.empty());

  const auto pick = rank_discover_suggestion("motor driver", entries);
  ASSERT_TRUE(pick.has_value());
  EXPECT_EQ(pick->entry_index, 0u);
  EXPECT_DOUBLE_EQ(pick->score, 9.03);
  EXPECT_EQ(pick->matched_triggers, (Tokens{"motor driver"}));
}

TEST(DiscoverScore, NothingToMatch) {
  const std::vector<DiscoverEntry> entries{page("motor-kit", {"motor driver"})};
  for (const char* prompt : {"", "what is the", "!!! ... ---", "\u65e5\u672c\u8a9e \u00e9\u00e9"}) {
    EXPECT_TRUE(score_discover_entries(prompt, entries).empty()) << prompt;
    EXPECT_FALSE(rank_discover_suggestion(prompt, entries).has_value()) << prompt;
  }
  EXPECT_TRUE(score_discover_entries("motor driver", {}).empty());
  EXPECT_TRUE(score_discover_entries("stepper", entries).empty());
}

TEST(DiscoverScore, EqualScoresKeepIndexOrderAndUnmatchedAreLeftOut) {
  const std::vector<DiscoverEntry> entries{page("other"), page("b", {}, "Sensor"), page("a", {}, "Sensor"),
                                           page("c", {}, "Sensor")};
  const auto scored = score_discover_entries("sensor", entries);
  ASSERT_EQ(scored.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(scored[i].entry_index, i + 1);
    EXPECT_DOUBLE_EQ(scored[i].score, scored[0].score);
  }
}

TEST(DiscoverScore, BestFieldCountsOnceAndOrderIsByScore) {
  // "relay" is a brief word of the first page and a trigger word of the third.
  std::vector<DiscoverEntry> entries{page("x"), page("y", {}, "Relay"), page("z", {"relay board"})};
  entries[0].brief = "relay relay relay";
  entries[1].tags = {"relay"};  // the title already holds it: its weight stays 2
  const auto scored = score_discover_entries("relay", entries);
  ASSERT_EQ(scored.size(), 3u);
  EXPECT_EQ(scored[0].entry_index, 2u);
  EXPECT_EQ(scored[1].entry_index, 1u);
  EXPECT_EQ(scored[2].entry_index, 0u);
  // idf = ln(3/4 + 1); weights 3, 2 and 1; m/q = 1.
  EXPECT_DOUBLE_EQ(scored[2].score, 0.84);
  EXPECT_DOUBLE_EQ(scored[1].score, 1.68);
  EXPECT_DOUBLE_EQ(scored[0].score, 2.52);
}

TEST(DiscoverScore, AtMostTenMatchedTriggers) {
  std::vector<std::string> triggers;
  for (int i = 1; i <= 12; ++i) triggers.push_back("motor variant" + std::to_string(i));
  triggers.insert(triggers.begin() + 1, "unrelated words");
  const std::vector<DiscoverEntry> entries{page("m", triggers)};
  const auto scored = score_discover_entries("motor", entries);
  ASSERT_EQ(scored.size(), 1u);
  Tokens want;
  for (int i = 1; i <= 10; ++i) want.push_back("motor variant" + std::to_string(i));
  EXPECT_EQ(scored[0].matched_triggers, want);
}

double ratio(const std::vector<ScoredEntry>& scored) { return scored.at(0).score / scored.at(1).score; }

TEST(DiscoverConfidence, PartNumbersMustBeInTheTopPagesTriggers) {
  std::vector<DiscoverEntry> entries{page("bluepill", {"motor driver", "blue pill"}), page("widget")};
  EXPECT_FALSE(rank_discover_suggestion("STM32F103 motor driver", entries).has_value());
  entries[0].discovery_triggers.push_back("Board with an STM32F103C8");
  EXPECT_TRUE(rank_discover_suggestion("STM32F103 motor driver", entries).has_value());
  // A number without a letter, or a long word without a digit, is no part number.
  EXPECT_TRUE(rank_discover_suggestion("motor driver 12345 boards", {entries.data(), 1}).has_value());
  // A page without triggers fails the test.
  std::vector<DiscoverEntry> bare{page("stm32f103-motor-driver", {}, "motor driver")};
  EXPECT_FALSE(rank_discover_suggestion("stm32f103 motor driver", bare).has_value());
}

TEST(DiscoverConfidence, FullTriggerOfTwoTokensIsNeeded) {
  // A single result always leads; its trigger said in full must still hold two tokens.
  const std::vector<DiscoverEntry> single{page("m", {"motor", "driver"})};
  ASSERT_EQ(score_discover_entries("motor driver", single).size(), 1u);
  EXPECT_FALSE(rank_discover_suggestion("motor driver", single).has_value());
  const std::vector<DiscoverEntry> none{page("m", {}, "Motor driver")};
  ASSERT_EQ(score_discover_entries("motor driver", none).size(), 1u);
  EXPECT_FALSE(rank_discover_suggestion("motor driver", none).has_value());
  // A two-token trigger said in full inside a longer prompt is enough when the pick leads.
  const std::vector<DiscoverEntry> two{page("m", {"motor", "motor driver"})};
  EXPECT_TRUE(rank_discover_suggestion("a cheap motor driver please", two).has_value());
}

TEST(DiscoverConfidence, CloseRaceNeedsTheOnlyExactTriggerSet) {
  // The second page scores close behind: "motor motor" is said in full but its set is {motor}.
  std::vector<DiscoverEntry> entries{page("a", {"motor driver"}), page("b", {"motor motor"}, "Driver")};
  auto scored = score_discover_entries("motor driver", entries);
  ASSERT_EQ(scored.size(), 2u);
  ASSERT_EQ(scored[0].entry_index, 0u);
  ASSERT_LT(ratio(scored), 1.15);
  auto pick = rank_discover_suggestion("motor driver", entries);
  ASSERT_TRUE(pick.has_value());
  EXPECT_EQ(pick->entry_index, 0u);

  // Another page with the same trigger set (in another order) takes the pick away.
  entries.push_back(page("c", {"Driver, motor"}));
  EXPECT_FALSE(rank_discover_suggestion("motor driver", entries).has_value());
  entries.pop_back();

  // The top page's full trigger is not the prompt's whole token set: the close race is lost.
  entries[0].brief = "board";
  entries[1].tags = {"board"};
  scored = score_discover_entries("motor driver board", entries);
  ASSERT_EQ(scored.size(), 2u);
  ASSERT_EQ(scored[0].entry_index, 0u);
  ASSERT_LT(ratio(scored), 1.15);
  EXPECT_FALSE(rank_discover_suggestion("motor driver board", entries).has_value());
}

TEST(DiscoverConfidence, LeadOfAtLeastOnePointOneFive) {
  // Equal scores: no lead, and both pages hold the exact set.
  const std::vector<DiscoverEntry> tie{page("a", {"motor driver"}), page("b", {"motor driver"})};
  EXPECT_FALSE(rank_discover_suggestion("motor driver", tie).has_value());
  // A runner-up far behind: the pick leads without an exact trigger set.
  const std::vector<DiscoverEntry> lead{page("a", {"motor driver"}), page("b", {}, "Board")};
  EXPECT_GE(ratio(score_discover_entries("motor driver board", lead)), 1.15);
  EXPECT_TRUE(rank_discover_suggestion("motor driver board", lead).has_value());
}

// The claim the ranker's lower-casing rests on: of all code points only U+0130 and U+212A
// lower-case into ASCII, and only U+2019 itself gives U+2019.
TEST(DiscoverLower, AgreesWithTheFullMappingForEveryCodePoint) {
  if (!icu::table()) GTEST_SKIP() << "ICU is not installed";
  auto project = [](const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto c = utf8::next_scalar(text, pos);
      const char ch = c && *c < 0x80 ? static_cast<char>(*c) : ' ';
      if (ch != ' ' || out.empty() || out.back() != ' ') out += ch;
    }
    return out;
  };
  std::size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    utf8::append_scalar(text, c);
    const std::string full = utf8::to_lower(text);
    const bool same = discover_lower(text) == project(full) &&
                      (full.find("\u2019") != std::string::npos) == (c == 0x2019);
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(discover_lower("\u0130\u212A"), "i k");
}

TEST(DiscoverLowerDeathTest, RankingNeverLoadsIcu) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no earlier test loaded it
  EXPECT_EXIT(
      {
        DiscoverEntry e = page("gr\u00fc\u00dfe", {"\u00c9CRAN tactile \u0130\u212A", "moteur \u00e9lectrique"},
                               "\u03a3\u039f\u03a6\u0399\u0391");
        e.brief = "caf\u00e9 \u65e5\u672c";
        const std::vector<DiscoverEntry> entries{e};
        (void)rank_discover_suggestion("\u00c9cran \u00e9lectrique stm32\u00e9 \u0130\u212A", entries);
        (void)entry_tokens(e);
        std::_Exit(icu::loaded() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zw
