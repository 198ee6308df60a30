// Display titles made from slugs.
#include <gtest/gtest.h>

#include "core/lint/utilities.h"

namespace zw {
namespace {

TEST(HumanizeSlug, FixedWordsCutsAndCase) {
  // Runs of hyphens, underscores and spaces become one space, and those at the start vanish. Known
  // words get their fixed spelling, so lbr becomes Library. Upper-casing a leading ß gives two
  // letters, hence SStool.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"kicad-lbr-tool", "KiCad Library Tool"},
      {"usb-pd_ANALYZER", "USB Pd Analyzer"},
      {"--3d--viewer", "3D Viewer"},
      {"", ""},
      {"my tool  ui", "My Tool UI"},
      {"ai-hmi-cli-api-io-eda-pcb", "AI HMI CLI API IO EDA PCB"},
      {"straße", "Straße"},
      {"ßtool", "SStool"},
      {"élan-x", "Élan X"},
  };
  for (const auto& [slug, want] : cases) EXPECT_EQ(humanize_slug(slug), want) << slug;
  EXPECT_EQ(humanize_word(""), "");
  EXPECT_EQ(humanize_word("KICAD"), "KiCad");
}

}  // namespace
}  // namespace zw
