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
    ADD_FAILURE() << rows.error().text();
    return {};
  }
  std::vector<std::string> out;
  for (const Json& r : *rows) out.push_back(json::compact(r));
  return out;
}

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
      {R"(ab"c,d"e,f)", ',', {"abc,de", "f"}},  // a quote mid-cell switches too
      {R"("open,to the end)", ',', {"open,to the end"}},
      {R"("x"",y)", ',', {R"(x",y)"}},           // "" inside quotes, then never closed
      {" a , b ", ',', {" a ", " b "}},
      {"a\tb,c", '\t', {"a", "b,c"}},
      {"a;b", ',', {"a;b"}},
      {R"("")", ',', {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_delimited_line(c.line, c.delimiter), c.cells) << c.line;
}

// The splitting rules walked one character at a time, as they are stated.
Cells split_by_the_rules(std::string_view line, char delimiter) {
  Cells cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' && !quoted) {
      quoted = true;
    } else if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = false;
    } else if (c == delimiter && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

TEST(BomFile, SplittingAgreesWithTheRulesOnAnyLine) {
  std::mt19937 random(7);
  const std::string alphabet = "\",\t a\xEF\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string line(random() % 12, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    for (char delimiter : {',', '\t'})
      ASSERT_EQ(split_delimited_line(line, delimiter), split_by_the_rules(line, delimiter)) << line;
    (void)parse_bom_text("MPN,Manufacturer\n" + line + "\n" + line);
    (void)parse_bom_text(line);
  }
}

TEST(BomFile, NormalizeHeader) {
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
      {"no known header", "Ref,Value\nR1,10k\n", {R"("Ref")", R"("R1")"}},
      {"tsv", "MPN\tManufacturer\nLM358\tTI, Inc\nA,B\t\n", {R"({"mpn":"LM358","manufacturer":"TI, Inc"})", R"("A,B")"}},
      {"semicolons are no delimiter", "MPN;Manufacturer\nLM358;TI\n", {R"("MPN;Manufacturer")", R"("LM358;TI")"}},
      {"plain list", "lm358\n  LM358  \n\"NE555\"\nne555\n", {R"("lm358")", R"("NE555")"}},
      {"full case folding", "MPN\nstraße\nSTRASSE\n", {R"("straße")"}},
      {"a brace is not JSON", "{\"mpn\":\"A\"}\n", {R"("{mpn:A}")"}},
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
      {"cells past the last column read do not matter",
       "MPN,Manufacturer\n\"A\"\"1\",TI,\"x\nB,ST,extra,\"unclosed\n\"C\",\"M\",\"\n",
       {R"({"mpn":"A\"1","manufacturer":"TI"})", R"({"mpn":"B","manufacturer":"ST"})",
        R"({"mpn":"C","manufacturer":"M"})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.text), c.rows) << c.name;
}

TEST(BomFile, JsonThatDoesNotParse) {
  auto bad = parse_bom_text("[\"A\", \"B\",]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "the BOM looks like JSON but does not parse");
  EXPECT_GE(bad.error().links().size(), 2u);
  // Nesting past the reader's limit is refused, not walked.
  auto deep = parse_bom_text(std::string(300, '[') + std::string(300, ']'));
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
  EXPECT_EQ(folder.error().text(), "cannot read " + home.path().string() + ": not a regular file or FIFO");

  const auto bad = home.write("bad.csv", "MPN\n\nLM\xff\n");
  auto not_utf8 = parse_bom(bad.string());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(), "cannot read " + bad.string() + ": not valid UTF-8 at line 3");

  const auto big = home.write("big.csv", std::string(kMaxBomBytes + 1, '\n'));
  auto too_large = parse_bom(big.string());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().text(),
            "cannot read " + big.string() + ": larger than 16 MiB; a BOM of up to 200 parts is far smaller");
  const auto at_cap = home.write("cap.csv", "X\n" + std::string(kMaxBomBytes - 2, '\n'));
  EXPECT_EQ(parse_bom(at_cap.string())->size(), 1u);

  // "-" is a file of that name here, never standard input.
  auto dash = parse_bom("-");
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().text(), "cannot read -: No such file or directory");

  // A path that is not UTF-8 is shown lossily.
  auto odd = parse_bom((home.path() / "b\xffm.csv").string());
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().text().find("b\xEF\xBF\xBDm.csv"), std::string::npos) << odd.error().text();
}

}  // namespace
}  // namespace zw::part
