// Reading BOM files: the cell splitter, header names, rows, and the file's refusals.
#include "commands/part/bom_file.h"

#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::part {
namespace {

using Cells = std::vector<std::string>;

// The rows as compact JSON, one per element.
std::vector<std::string> rows_of(std::string_view text) {
  auto rows = parse_bom_text(text);
  if (!rows) {
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and an empty list goes back. A case that expects no rows still fails, because
    // the recorded failure stands.
    ADD_FAILURE() << rows.error().text();
    return {};
  }
  std::vector<std::string> out;
  // A row with nothing but a part number is a bare JSON string and a fuller one is an object; the
  // compact text lets one list of strings check both.
  for (const Json& r : *rows) out.push_back(json::compact(r));
  return out;
}

// Blanks belong to an unquoted cell, so " a " keeps them, but they are dropped around a quoted
// one. The number of cells is one more than the number of delimiters outside quotes, which is why
// an empty line still gives one cell.
TEST(BomFile, SplitDelimitedLine) {
  struct Case {
    const char* line;
    char delimiter;
    Cells cells;
  } cases[] = {
      {"a,b,c", ',', {"a", "b", "c"}},
      {"", ',', {""}},
      {"a,", ',', {"a", ""}},
      {",,", ',', {"", "", ""}},
      {R"("a,b",c)", ',', {"a,b", "c"}},
      {R"("say ""hi""",x)", ',', {R"(say "hi")", "x"}},
      {R"(ab"c,d"e,f)", ',', {R"(ab"c)", R"(d"e)", "f"}},  // a quote mid-cell is an ordinary character
      {R"( "a,b" ,c)", ',', {"a,b", "c"}},                 // blanks around a quoted cell
      {R"("a"b,c)", ',', {"ab", "c"}},
      {R"("open,to the end)", ',', {"open,to the end"}},
      {R"("x"",y)", ',', {R"(x",y)"}},           // "" inside quotes, then never closed
      {" a , b ", ',', {" a ", " b "}},
      {"a\tb,c", '\t', {"a", "b,c"}},
      {"a;b", ',', {"a;b"}},
      {R"("")", ',', {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_delimited_line(c.line, c.delimiter), c.cells) << c.line;
}

// The splitting rules walked one character at a time, as they are stated: a quote opens a
// quoted cell only at the cell's start (after blanks); inside, two quotes stand for one; what
// follows the closing quote up to the delimiter joins the cell unless it is blanks; a quote
// never closed runs to the end of the line.
Cells split_by_the_rules(std::string_view line, char delimiter) {
  // Starting with one empty cell makes the empty line come out as {""} and gives `cells.back()`
  // something to fill from the start.
  Cells cells(1);
  const std::size_t n = line.size();
  std::size_t i = 0;
  // When the tab is the delimiter it must not count as a blank, or the look-ahead would run over
  // empty cells.
  auto blank = [&](char c) { return c == ' ' || (c == '\t' && delimiter != '\t'); };
  while (true) {
    // `j` looks past the blanks while `i` stays put, so an unquoted cell can still be copied with
    // its leading blanks.
    std::size_t j = i;
    while (j < n && blank(line[j])) ++j;
    if (j < n && line[j] == '"') {
      std::string cell;
      std::size_t k = j + 1;
      bool closed = false;
      while (k < n) {
        // The doubled quote has to be tested before the single one, or the first of the pair would
        // close the cell. In "x"",y the pair gives one quote, nothing closes the cell, and the
        // result is x",y as a single cell.
        if (line[k] == '"' && k + 1 < n && line[k + 1] == '"') {
          cell += '"';
          k += 2;
        } else if (line[k] == '"') {
          closed = true;
          break;
        } else {
          cell += line[k++];
        }
      }
      // An unclosed cell has already taken the rest of the line, delimiters included, so no
      // further cell can follow.
      if (!closed) {
        cells.back() = cell;
        break;
      }
      std::string tail;
      // This loop also moves `i` to the delimiter or the end, which the checks after the branch
      // depend on. For "a"b,c the tail is b and the cell becomes ab.
      for (i = k + 1; i < n && line[i] != delimiter; ++i) tail += line[i];
      bool only_blanks = true;
      for (char c : tail) only_blanks = only_blanks && (c == ' ' || c == '\t');
      cells.back() = only_blanks ? cell : cell + tail;
    } else {
      // Copying starts at `i`, not `j`, so leading blanks are kept, and a quote further along is
      // copied like other characters.
      for (; i < n && line[i] != delimiter; ++i) cells.back() += line[i];
    }
    if (i >= n) break;
    // The new cell is added as soon as a delimiter is met, even if nothing follows it, so "a,"
    // gives two cells.
    cells.emplace_back();
    ++i;
  }
  return cells;
}

TEST(BomFile, SplittingAgreesWithTheRulesOnAnyLine) {
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Few characters, mostly quotes, delimiters and blanks, make the awkward combinations frequent.
  // The last two bytes are not valid UTF-8 as they stand here.
  const std::string alphabet = "\",\t a\xEF\xff";
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 11, so the empty line is tried too. The `parse_bom_text` calls at the
    // end of each round discard their results; they only have to return on such input, once with
    // the line as data rows and once as the whole text.
    std::string line(random() % 12, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    for (char delimiter : {',', '\t'})
      ASSERT_EQ(split_delimited_line(line, delimiter), split_by_the_rules(line, delimiter)) << line;
    (void)parse_bom_text("MPN,Manufacturer\n" + line + "\n" + line);
    (void)parse_bom_text(line);
  }
}

TEST(BomFile, NormalizeHeader) {
  // Letters are lowered, punctuation and blanks become single separators, and the ends are
  // trimmed, so "Mfr. Part #" gives "mfr part" and "__" gives nothing. Capitals do not split a
  // word: "PartNumber" stays one. The dotted capital İ lowers to two code points, an i and a
  // combining dot.
  struct Case {
    const char* cell;
    const char* normal;
  } cases[] = {
      {"MPN", "mpn"},
      {"Mfr. Part #", "mfr part"},
      {"Manufacturer_Part_Number", "manufacturer part number"},
      {"PartNumber", "partnumber"},
      {"\"Data-Sheet\"", "data sheet"},
      {"  \"\"Mfg  Part\tNumber\"  ", "mfg part number"},
      {"__", ""},
      {"", ""},
      {"STRASSE\u3000Teil", "strasse teil"},  // Unicode blanks split words
      {"İD", "i̇d"},                           // full lower-case mapping
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_bom_header(c.cell), c.normal) << c.cell;
}

TEST(BomFile, TablesAndLists) {
  // In the KiCad case comment lines and blank lines are skipped, C1 is dropped because its row
  // ends before the part-number column, and a blank manufacturer leaves a bare string. Part
  // numbers are compared without regard to case and the first one wins, even if the manufacturer
  // differs: lm358 from TI stays and LM358 from ST goes. Case folding also makes straße equal to
  // STRASSE.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"kicad csv",
       "# exported\r\n\r\nRef,Value,Mfr. Part #,Manufacturer,Datasheet\r\n"
       "R1,10k,\"RC0603, 1%\",Yageo,\r\n"
       "U1,opamp,lm358,TI,https://x/lm358.pdf\r\n"
       "# a comment between rows\r\n"
       "U2,opamp,LM358,ST,\r\n"
       "U3,\"say \"\"hi\"\"\",NE555, \" \" ,\"\"\r\n"
       "C1\r\n"
       "J1,conn,ABC,\r\n",
       {R"({"mpn":"RC0603, 1%","manufacturer":"Yageo"})",
        R"({"mpn":"lm358","manufacturer":"TI","datasheet_url":"https://x/lm358.pdf"})", R"("NE555")", R"("ABC")"}},
      {"one column without a known header", "Ref\nR1\n", {R"("Ref")", R"("R1")"}},
      {"tsv", "MPN\tManufacturer\nLM358\tTI, Inc\nA,B\t\n", {R"({"mpn":"LM358","manufacturer":"TI, Inc"})", R"("A,B")"}},
      {"semicolons by the first line's vote", "MPN;Manufacturer\nLM358;TI, Inc\n",
       {R"({"mpn":"LM358","manufacturer":"TI, Inc"})"}},
      {"a stray inch mark is no quote", "MPN,Description\nPH1,pitch 0.1\" header\nPH2,x\n", {R"("PH1")", R"("PH2")"}},
      {"KiCad's ~ is no datasheet", "MPN,Datasheet\nRC0603,~\nLM358, ~ \n", {R"("RC0603")", R"("LM358")"}},
      {"plain list", "lm358\n  LM358  \n\"NE555\"\nne555\n", {R"("lm358")", R"("NE555")"}},
      {"full case folding", "MPN\nstraße\nSTRASSE\n", {R"("straße")"}},
      {"a brace is not JSON", "{\"mpn\":\"A\"}\n", {R"("{\"mpn\":\"A\"}")"}},
      {"json", "  \n[\"LM358\", {\"mpn\":\"NE555\",\"manufacturer\":\"TI\"}, {\"mpn\":7805,\"datasheet\":\"d\"},"
               " {\"mpn\":\"X\",\"datasheet_url\":5,\"datasheet\":\"ignored\"}, null, 3, [\"Y\"], {\"mpn\":\"\"},"
               " {\"mpn\":\"lm358\",\"manufacturer\":\"ST\"}]",
       {R"("LM358")", R"({"mpn":"NE555","manufacturer":"TI"})", R"({"mpn":"7805","datasheet_url":"d"})", R"("X")"}},
      {"marked csv", "\xEF\xBB\xBFMPN,Manufacturer,Datasheet\nLM358,TI,https://x/d.pdf\n",
       {R"({"mpn":"LM358","manufacturer":"TI","datasheet_url":"https://x/d.pdf"})"}},
      {"marked json", "\xEF\xBB\xBF[\"LM358\",\"NE555\"]", {R"("LM358")", R"("NE555")"}},
      {"comments only", "# one\n#two\n\n", {}},
      {"empty", "", {}},
      {"header only", "MPN,Manufacturer\n", {}},
      {"a quoted cell runs across lines to its closing quote",
       "MPN,Manufacturer\n\"A\"\"1\",TI,\"x\nB,ST,extra,\"unclosed\n\"C\",\"M\",\"\n",
       {R"({"mpn":"A\"1","manufacturer":"TI"})", R"({"mpn":"C","manufacturer":"M"})"}},
      {"a line break in a quoted description", "Ref,MPN,Description\r\nR1,RC0603FR-0710KL,\"Resistor\r\n10k, 1%\"\r\nC1,X,y\r\n",
       {R"("RC0603FR-0710KL")", R"("X")"}},
      {"a quote never closed ends with its line", "MPN,Note\nA,\"open\nB,x\n", {R"("A")", R"("B")"}},
  };
  // In the JSON case the number 7805 becomes text, while null, 3, the nested list and the empty
  // part number are dropped. X gets no datasheet, because its `datasheet_url` is present but not
  // text and `datasheet` is then not consulted. In the case that runs across lines, the quote
  // before x closes just before "unclosed", so B is part of a cell and never a row.
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.text), c.rows) << c.name;
}

TEST(BomFile, ATableWhoseHeaderNamesNoPartNumberColumnIsRefused) {
  // The second text has two columns by its semicolons. The third does have an MPN cell, but on its
  // third line, and only the first line is read as the header.
  for (const char* text : {"Ref,Value\nR1,10k\n", "LM358;TI\nNE555;ST\n",
                           "\"Source:\",\"/home/u/board.sch\"\n\"Date:\",\"today\"\n\"Reference\",\"MPN\"\n\"R1\",\"X\"\n"}) {
    auto rows = parse_bom_text(text);
    ASSERT_FALSE(rows) << text;
    EXPECT_EQ(rows.error().text(),
              "the BOM's first line names no part-number column: a table of more than one column needs a header cell "
              "such as MPN, Part Number or Mfr. Part #");
  }
}

TEST(BomFile, JsonThatDoesNotParse) {
  auto bad = parse_bom_text("[\"A\", \"B\",]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "the BOM looks like JSON but does not parse");
  // The outer message is followed by at least one more link, which keeps the reader's own reason.
  EXPECT_GE(bad.error().links().size(), 2u);
  // Nesting past the reader's limit is refused, not walked.
  auto deep = parse_bom_text(std::string(300, '[') + std::string(300, ']'));
  // The 300 brackets are balanced and would be valid JSON, so the depth alone causes this refusal.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().outermost(), "the BOM looks like JSON but does not parse");
}

TEST(BomFile, ReadsFilesAndNamesThePathInRefusals) {
  test::TempHome home;
  const auto file = home.write("bom.csv", "MPN\nLM358\n");
  EXPECT_EQ(parse_bom(file.string())->size(), 1u);

  auto missing = parse_bom((home.path() / "nope.csv").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "cannot read " + (home.path() / "nope.csv").string() + ": No such file or directory");

  auto folder = parse_bom(home.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "cannot read " + home.path().string() + ": a folder, not a file");

  const auto bad = home.write("bad.csv", "MPN\n\nLM\xff\n");
  auto not_utf8 = parse_bom(bad.string());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(), "cannot read " + bad.string() + ": not valid UTF-8 at line 3");

  // One byte over the cap. The size in the message reads 16.1 and not 16.0, so it does not look
  // equal to the limit it exceeds.
  const auto big = home.write("big.csv", std::string(kMaxBomBytes + 1, '\n'));
  auto too_large = parse_bom(big.string());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().text(),
            "cannot read " + big.string() + ": " + big.string() + " is 16.1 MB; BOM files cap at 16 MiB; nothing was sent");
  // Two bytes of text plus the newlines come to exactly the cap, which is still accepted. X is no
  // known header, so it counts as the one part.
  const auto at_cap = home.write("cap.csv", "X\n" + std::string(kMaxBomBytes - 2, '\n'));
  EXPECT_EQ(parse_bom(at_cap.string())->size(), 1u);

  // "-" is a file of that name here, never standard input.
  auto dash = parse_bom("-");
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().text(), "cannot read -: No such file or directory");

  // A path that is not UTF-8 is shown lossily.
  auto odd = parse_bom((home.path() / "b\xffm.csv").string());
  ASSERT_FALSE(odd);
  // The single bad byte turns into U+FFFD, three bytes in UTF-8. Only the file's name is searched
  // for, as the folder differs from run to run.
  EXPECT_NE(odd.error().text().find("b\xEF\xBF\xBDm.csv"), std::string::npos) << odd.error().text();
}

}  // namespace
}  // namespace zw::part
