// The `part` tree through the real parser: accepted lines and their records, refused lines
// and their first error line.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using namespace zw::part;

// Puts the leading "part" in front, parses the line and takes the command out of the Part
// alternative, so the tables below can leave that word out.
PartCommand part_of(const Words& words) {
  Words w{"part"};
  w.insert(w.end(), words.begin(), words.end());
  return as<Part>(parsed(w)).command;
}

// A line and the whole record it must yield. Since complete records are compared, a value that
// lands in the wrong field or a flag set by accident fails too.
struct Accepted {
  Words line;
  PartCommand record;
};

TEST(PartGrammar, AcceptedLinesYieldTheirRecords) {
  // The requests are built field by field because most of their fields stay at their defaults; the
  // other commands are short enough to write inside the table.
  Request bom_request;
  bom_request.bom = "parts.csv";
  bom_request.reference = "Board X";
  bom_request.source = "board";
  Request batch_request;
  batch_request.mpn = "LMR36015";
  batch_request.batch = "b_1";
  batch_request.replaces = "LMR36015SFBR";
  Request full;
  // The blanks are kept on purpose: the parser hands the part number on as typed and does not trim
  // it.
  full.mpn = "  lm317 ";
  full.manufacturer = "TI";
  full.datasheet = "https://x/ds.pdf";
  full.now = true;
  full.email = true;
  // The highest deadline allowed; 1441 is refused further down.
  full.deadline = 1440;
  Request abc;
  abc.mpn = "ABC";
  Request lower;
  lower.mpn = "X";
  // The lowest deadline allowed. Its line puts --later before the part number, which shows that
  // the flag does not swallow "X" as its value.
  lower.deadline = 1;
  lower.later = true;

  // Values may follow an option after a space or an equals sign. "--" ends the options, so "-5V"
  // is read as a part number, and a lone "-" is accepted as a file name. The large numbers are the
  // top of their ranges: 18446744073709551615 for a 64-bit timeout and 4294967295 for a 32-bit
  // limit. Watch takes ids together with --batch, which status refuses, and takes --timeout
  // without --wait.
  const Accepted cases[] = {
      {{"request", "--bom", "parts.csv", "--ref", "Board X", "--source", "board"}, bom_request},
      {{"request", "LMR36015", "--batch", "b_1", "--replaces", "LMR36015SFBR"}, batch_request},
      {{"request", "  lm317 ", "--manufacturer", "TI", "--datasheet=https://x/ds.pdf", "--now", "--email",
        "--deadline", "1440"},
       full},
      {{"request", "--later", "X", "--deadline=1"}, lower},
      {{"request", "ABC"}, abc},
      {{"candidates", "LMR36015"}, Candidates{"LMR36015"}},
      {{"candidates", "--", "-5V"}, Candidates{"-5V"}},
      {{"lookup", "pg_3", "acme/board", "pg_1"}, Lookup{{"pg_3", "acme/board", "pg_1"}, std::nullopt}},
      {{"lookup", "--file", "-"}, Lookup{{}, "-"}},
      {{"lookup", "pg_1", "--file", "bom.csv"}, Lookup{{"pg_1"}, "bom.csv"}},
      {{"status"}, part::Status{}},
      {{"status", "r_1"}, part::Status{"r_1", std::nullopt, false, std::nullopt}},
      {{"status", "--batch", "b_2", "--wait", "--timeout", "0"},
       part::Status{std::nullopt, "b_2", true, 0}},
      {{"status", "r_1", "--wait", "--timeout", "18446744073709551615"},
       part::Status{"r_1", std::nullopt, true, 18446744073709551615ULL}},
      {{"watch", "r_1", "r_2", "r_3"}, part::Watch{{"r_1", "r_2", "r_3"}, std::nullopt, std::nullopt}},
      {{"watch", "--batch", "b_1", "--timeout", "30"}, part::Watch{{}, "b_1", 30}},
      {{"watch", "r_1", "--batch", "b_1"}, part::Watch{{"r_1"}, "b_1", std::nullopt}},
      {{"batch", "open", "--ref", "Board X, Rev B", "--email", "--deadline", "20"},
       Batch{BatchOpen{"Board X, Rev B", true, 20}}},
      {{"batch", "open"}, Batch{BatchOpen{}}},
      {{"batch", "close", "b_9"}, Batch{BatchClose{"b_9"}}},
      {{"batch", "list", "--limit", "500"}, Batch{BatchList{500}}},
      {{"batch", "list", "--limit", "4294967295"}, Batch{BatchList{4294967295u}}},
      {{"batch", "list"}, Batch{BatchList{}}},
  };
  // The line is added to the message, as a failed comparison of records would not say which words
  // were parsed.
  for (const Accepted& c : cases) EXPECT_EQ(part_of(c.line), c.record) << show(c.line);
}

// A line and only the first line of its error; the common ending is checked once for all rows in
// the loop.
struct Refused {
  Words line;
  std::string first_line;
};

TEST(PartGrammar, RefusedLinesNameTheirFault) {
  // Shared by all rows where something is missing. Which argument it is stands on the lines below
  // this one and is checked in MissingArgumentsAreListedOnePerLine.
  const std::string missing = "error: the following required arguments were not provided:";
  // In a conflict the argument given later is named first: "--datasheet u --bom b.csv" blames
  // --bom, while "--bom b.csv --manufacturer TI" blames --manufacturer. A word after a value
  // option is its value even with a dash, so "-5" is reported as not a whole number rather than as
  // an unknown option. Too large has two wordings: twenty nines do not fit 64 bits and give
  // "number too large", while 4294967296 can be read but lies outside the range of --limit.
  const Refused cases[] = {
      {{"request"}, missing},
      {{"request", "X", "--bom", "b.csv"}, "error: the argument '--bom <FILE>' cannot be used with '<MPN>'"},
      {{"request", "--bom", "b.csv", "--manufacturer", "TI"},
       "error: the argument '--manufacturer <MANUFACTURER>' cannot be used with '--bom <FILE>'"},
      {{"request", "--datasheet", "u", "--bom", "b.csv"},
       "error: the argument '--bom <FILE>' cannot be used with '--datasheet <URL>'"},
      {{"request", "--bom", "b.csv", "--batch", "b_1"},
       "error: the argument '--batch <BATCH>' cannot be used with '--bom <FILE>'"},
      {{"request", "X", "--ref", "Board"}, missing},
      {{"request", "X", "--source", "bom"}, missing},
      {{"request", "X", "--replaces", "Y"}, missing},
      {{"request", "X", "--later", "--now"}, "error: the argument '--now' cannot be used with '--later'"},
      {{"request", "X", "--reference", "Board"}, "error: unexpected argument '--reference' found"},
      {{"request", "X", "--deadline", "0"}, "error: invalid value '0' for '--deadline <MINUTES>': 0 is not in 1..=1440"},
      {{"request", "X", "--deadline", "1441"},
       "error: invalid value '1441' for '--deadline <MINUTES>': 1441 is not in 1..=1440"},
      {{"request", "X", "--deadline", "-5"}, "error: invalid value '-5' for '--deadline <MINUTES>': not a whole number"},
      {{"request", "X", "--deadline", "soon"},
       "error: invalid value 'soon' for '--deadline <MINUTES>': not a whole number"},
      {{"batch", "open", "--deadline", "0"},
       "error: invalid value '0' for '--deadline <MINUTES>': 0 is not in 1..=1440"},
      {{"batch", "open", "--deadline", "1441"},
       "error: invalid value '1441' for '--deadline <MINUTES>': 1441 is not in 1..=1440"},
      {{"request", "X", "--email", "--email"}, "error: the argument '--email' cannot be used multiple times"},
      {{"request", "X", "--manufacturer", "A", "--manufacturer=B"},
       "error: the argument '--manufacturer <MANUFACTURER>' cannot be used multiple times"},
      {{"request", "X", "Y"}, "error: unexpected argument 'Y' found"},
      {{"request", "X", "--email=yes"}, "error: unexpected value 'yes' for '--email' found; no more were expected"},
      {{"candidates"}, missing},
      {{"lookup"}, missing},
      {{"status", "r_1", "--batch", "b_1"}, "error: the argument '--batch <BATCH>' cannot be used with '<ID>'"},
      {{"status", "--timeout", "5"}, missing},
      {{"status", "--wait", "--timeout", "-1"},
       "error: invalid value '-1' for '--timeout <MINUTES>': not a whole number"},
      {{"watch"}, missing},
      {{"watch", "--timeout", "99999999999999999999", "r_1"},
       "error: invalid value '99999999999999999999' for '--timeout <MINUTES>': number too large"},
      {{"batch", "close"}, missing},
      {{"batch", "list", "--limit", "4294967296"},
       "error: invalid value '4294967296' for '--limit <LIMIT>': 4294967296 is not in 0..=4294967295"},
      {{"batch", "shut"}, "error: unrecognized subcommand 'shut'"},
      {{"reqest", "X"}, "error: unrecognized subcommand 'reqest'"},
  };
  for (const Refused& c : cases) {
    Words w{"part"};
    w.insert(w.end(), c.line.begin(), c.line.end());
    args::Exit e = refused(w);
    // Usage errors end with status 2 and stay off standard output, so a script reading the output
    // never takes an error for data.
    EXPECT_EQ(e.status, 2) << show(w);
    EXPECT_FALSE(e.to_stdout) << show(w);
    // Prints the full error on a mismatch, because the first line alone often hides which argument
    // was meant.
    EXPECT_EQ(first_line(e.text), c.first_line) << show(w) << "\n" << e.text;
    EXPECT_TRUE(e.text.ends_with("\n\nFor more information, try '--help'.\n")) << e.text;
  }
}

TEST(PartGrammar, MissingArgumentsAreListedOnePerLine) {
  EXPECT_EQ(what(refused({"part", "request"}).text),
            "error: the following required arguments were not provided:\n  <MPN>");
  // Both --ref and --source need --bom, yet it is listed only once.
  EXPECT_EQ(what(refused({"part", "request", "X", "--ref", "a", "--source", "b"}).text),
            "error: the following required arguments were not provided:\n  --bom <FILE>");
  EXPECT_EQ(what(refused({"part", "request", "X", "--replaces", "Y"}).text),
            "error: the following required arguments were not provided:\n  --batch <BATCH>");
  EXPECT_EQ(what(refused({"part", "status", "--timeout", "5"}).text),
            "error: the following required arguments were not provided:\n  --wait");
  // The ids are named as the missing argument although --file alone would also do, as the accepted
  // lines show.
  EXPECT_EQ(what(refused({"part", "lookup"}).text),
            "error: the following required arguments were not provided:\n  <ZPN>...");
  args::Exit e = refused({"part", "batch", "close"});
  // The one case that compares the whole text: the error, a blank line, the usage with the full
  // command path, another blank line and the pointer to the help.
  EXPECT_EQ(e.text, "error: the following required arguments were not provided:\n  <ID>\n\n"
                    "Usage: zorv-wiki part batch close [OPTIONS] <ID>\n\n"
                    "For more information, try '--help'.\n");
}

TEST(PartGrammar, SuggestionsForNearMisses) {
  // The tip stands on a second line, so the same misspelling in the refused table, which looks
  // only at the first line, is not affected by it.
  EXPECT_EQ(what(refused({"part", "reqest", "X"}).text),
            "error: unrecognized subcommand 'reqest'\n  tip: a similar subcommand exists: 'request'");
  // Options get a tip as well, and the suggestion is written with its dashes so that it can be
  // copied as it stands.
  EXPECT_EQ(what(refused({"part", "request", "X", "--dedline", "5"}).text),
            "error: unexpected argument '--dedline' found\n  tip: a similar argument exists: '--deadline'");
}

}  // namespace
}  // namespace zw::cli::test
