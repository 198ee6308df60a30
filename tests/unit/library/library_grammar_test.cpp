// The `library` tree through the real parser: accepted lines and their records, and the lines
// the parser refuses before any handler could run.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

// Puts the word library in front of the row's words before parsing, then takes the command out of
// the parsed Library record. Rows passed here therefore hold only what follows library on the
// command line.
library::LibraryCommand library_of(const Words& words) {
  Words w{"library"};
  w.insert(w.end(), words.begin(), words.end());
  return as<Library>(parsed(w)).command;
}

TEST(LibraryGrammar, AcceptedLinesYieldTheirRecords) {
  using namespace zw::library;
  struct Case {
    Words line;
    LibraryCommand record;
  };
  // Records are written out in full, so the comparison fixes the defaults as well as the values
  // given. A bare install yields format kicad and false for the last field, which --no-capture
  // turns to true. An option left out is nullopt, and -o and --out fill the same field.
  const Case cases[] = {
      {{"list"}, List{}},
      {{"create", "My Parts", "--accent", "#e87a1e", "--description", "d"}, Create{"My Parts", "#e87a1e", "d"}},
      {{"create", "x"}, Create{"x", std::nullopt, std::nullopt}},
      {{"show", "lib_"}, Show{"lib_"}},
      {{"add", "L"}, Add{"L", {}}},
      {{"add", "L", "acme/a", "pg_2", "c"}, Add{"L", {"acme/a", "pg_2", "c"}}},
      {{"remove", "L", "42"}, Remove{"L", "42"}},
      {{"set", "L"}, Set{"L", std::nullopt, std::nullopt, std::nullopt, false}},
      {{"set", "L", "--name", "N", "--accent", "#fff", "--description", "D", "--active"}, Set{"L", "N", "#fff", "D", true}},
      {{"activate", "L"}, Activate{"L"}},
      {{"duplicate", "L"}, Duplicate{"L"}},
      {{"delete", "L"}, Delete{"L", false}},
      {{"delete", "L", "--confirm"}, Delete{"L", true}},
      {{"availability", "L"}, Availability{"L"}},
      {{"install", "L"}, Install{"L", std::nullopt, "kicad", std::nullopt, false}},
      {{"install", "L", "--target", "desk", "--format", "altium", "--library-name", "K", "--no-capture"},
       Install{"L", "desk", "altium", "K", true}},
      {{"export", "L"}, Export{"L", "kicad", std::nullopt}},
      {{"export", "L", "-o", "b.zip"}, Export{"L", "kicad", "b.zip"}},
      {{"export", "L", "--out", "b.zip", "--format", "fusion"}, Export{"L", "fusion", "b.zip"}},
  };
  for (const Case& c : cases) EXPECT_EQ(library_of(c.line), c.record) << show(c.line);
}

TEST(LibraryGrammar, TheParserRefusesMissingWordsAndValues) {
  // These rows go to the parser as they stand, so each begins with library itself. The accent row
  // ends where the option's value should be, while --confirm=yes gives a value to a flag that
  // takes none.
  const Words lines[] = {
      {"library", "create"},
      {"library", "show"},
      {"library", "remove", "L"},
      {"library", "create", "x", "--accent"},
      {"library", "delete", "L", "--confirm=yes"},
      {"library", "show", "L", "-o", "x"},  // -o belongs to export alone
      {"library", "frobnicate"},
  };
  // Status 2 is expected for every row, whichever rule the line breaks.
  for (const Words& w : lines) EXPECT_EQ(refused(w).status, 2) << show(w);
}

}  // namespace
}  // namespace zw::cli::test
