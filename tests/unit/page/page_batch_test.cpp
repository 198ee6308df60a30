// Distributor links of `page create` and the references and rows of a batch change.
#include "commands/page/page_batch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace zw::page {
namespace {

using Strings = std::vector<std::string>;
using std::nullopt;

// The folder is where local manifests are looked for. Tests that write nothing there see the
// effect of the options alone.
Result<SupplierLinks> links_in(const test::TempHome& dir, std::optional<std::string> mouser,
                               std::optional<std::string> digikey, std::optional<std::string> lcsc,
                               Strings suppliers) {
  return parse_supplier_args(mouser, digikey, lcsc, suppliers, dir.path());
}

// An accepted value is recorded as a failure along with its links, and the empty text returned
// then fails the caller's comparison too, so the rest of the table still runs.
std::string refusal(const Result<SupplierLinks>& r) {
  if (r) {
    ADD_FAILURE() << "accepted: " << r->links.value_or(Json()).dump();
    return "";
  }
  return r.error().text();
}

TEST(SupplierArgs, RefusalsInOrder) {
  test::TempHome dir;
  // The shared tail of the texts for entries that have the right form but break a limit on the
  // code or the URL.
  const std::string rule =
      " does not meet the wiki's rule: an ordering code of at most 120 characters that is not a URL, and an https "
      "URL of at most 500 characters with no spaces, quotes or angle brackets";
  const struct {
    std::optional<std::string> mouser, digikey, lcsc;
    Strings suppliers;
    std::string error;
  } cases[] = {
      {"  ", nullopt, nullopt, {}, "--mouser needs a part number, or false when the distributor does not carry the part"},
      {nullopt, "HTTPS://digikey.com/p", nullopt, {},
       "--digikey takes the part number itself, not a URL (the number is on the product page, e.g. \"Mouser No\")"},
      // The first refusal wins: --lcsc is judged before any --supplier.
      {nullopt, nullopt, "http://x", {"nokey"},
       "--lcsc takes the part number itself, not a URL (the number is on the product page, e.g. \"Mouser No\")"},
      {nullopt, nullopt, nullopt, {"acme"}, "--supplier takes <key>=<part>@<https url> (got acme)"},
      {nullopt, nullopt, nullopt, {"acme=P@HTTPS://acme.example/p"},
       "--supplier needs the supplier's own https page after @: <key>=<part>@https://... (got "
       "acme=P@HTTPS://acme.example/p)"},
      {nullopt, nullopt, nullopt, {"acme=P@http://acme.example/p"},
       "--supplier needs the supplier's own https page after @: <key>=<part>@https://... (got "
       "acme=P@http://acme.example/p)"},
      {nullopt, nullopt, nullopt, {" =P@https://acme.example/p"},
       "--supplier needs a key and an ordering code: <key>=<part>@<https url> (got  =P@https://acme.example/p)"},
      {nullopt, nullopt, nullopt, {"acme= @https://acme.example/p"},
       "--supplier needs a key and an ordering code: <key>=<part>@<https url> (got acme= @https://acme.example/p)"},
      {nullopt, nullopt, nullopt, {"mouser=P@https://mouser.com/p"},
       "--supplier is for suppliers other than DigiKey, Mouser and LCSC; use --mouser for mouser"},
      {nullopt, nullopt, nullopt, {"jlcpcb=P@https://jlcpcb.com/p"},
       "--supplier is for suppliers other than DigiKey, Mouser and LCSC; use --lcsc for jlcpcb"},
      {nullopt, nullopt, nullopt, {"acme=" + std::string(121, 'p') + "@https://acme.example/p"},
       "--supplier acme=" + std::string(121, 'p') + "@https://acme.example/p" + rule},
      {nullopt, nullopt, nullopt, {"acme=P@https://acme.example/a b"}, "--supplier acme=P@https://acme.example/a b" + rule},
      {nullopt, nullopt, nullopt, {"acme=P@https://acme.example/\"q\""}, "--supplier acme=P@https://acme.example/\"q\"" + rule},
      {nullopt, nullopt, nullopt, {"acme=https://x.example@https://acme.example/p"},
       "--supplier acme=https://x.example@https://acme.example/p" + rule},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(links_in(dir, c.mouser, c.digikey, c.lcsc, c.suppliers)), c.error);
}

TEST(SupplierArgs, ValuesAndOrder) {
  test::TempHome dir;
  // "FALSE" becomes the JSON value false in any letter case. "digikey.com/part" has no scheme, so
  // it passes as a part number, and spaces around keys and parts are trimmed. The two "acme"
  // entries end as one, holding A2.
  auto r = links_in(dir, "FALSE", "digikey.com/part", " C123 ",
                    {" Mouser = RB-1 @https://acme.example/rb1 ", "acme=A,1@https://acme.example/a",
                     "acme=A2@https://acme.example/a2"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->source, nullopt);
  // A key that differs from a built-in one only in letter case is a supplier of its own;
  // the later entry for a key wins in place.
  EXPECT_EQ(*r->links, Json::parse(R"({"mouser": false, "digikey": "digikey.com/part", "lcsc": "C123",
    "Mouser": {"part": "RB-1", "url": "https://acme.example/rb1"},
    "acme": {"part": "A2", "url": "https://acme.example/a2"}})"));

  auto none = links_in(dir, nullopt, nullopt, nullopt, {});
  ASSERT_TRUE(none);
  // No options and no local manifest give no links at all, which is different from an empty
  // object.
  EXPECT_EQ(none->links, nullopt);
  EXPECT_EQ(none->source, nullopt);
}

TEST(SupplierArgs, LocalManifests) {
  test::TempHome dir;
  // An empty links object does not count as a find, so the search goes on to page.json.
  dir.write("package.json", R"({"component": {"distributor_links": {}}})");
  dir.write("page.json", R"({"component": {"distributor_links": {"lcsc": "C1", "mouser": "M1"}}})");
  auto r = links_in(dir, nullopt, nullopt, nullopt, {});
  ASSERT_TRUE(r);
  // The source names the file when the links were taken from it unchanged.
  EXPECT_EQ(r->source, "page.json");
  EXPECT_EQ(*r->links, Json::parse(R"({"lcsc": "C1", "mouser": "M1"})"));

  // With an option the local links are the start: kept in place, replaced in place, appended after.
  auto merged = links_in(dir, "M2", nullopt, nullopt, {"acme=A@https://acme.example/a"});
  ASSERT_TRUE(merged);
  // Once options are mixed in, no file is named as the source, although lcsc still comes from
  // page.json.
  EXPECT_EQ(merged->source, nullopt);
  // Compared as text so that key order counts: lcsc keeps its place, mouser changes from M1 to M2
  // where it stood, and acme goes to the end.
  EXPECT_EQ(merged->links->dump(),
            R"({"lcsc":"C1","mouser":"M2","acme":{"part":"A","url":"https://acme.example/a"}})");

  // A broken package.json is passed over without a word; so is a folder by that name.
  test::TempHome broken;
  broken.write("package.json", "{not json");
  // A file written below page.json makes page.json itself a folder.
  broken.write("page.json/inside", "");
  auto quiet = links_in(broken, nullopt, nullopt, nullopt, {});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->links, nullopt);
  test::TempHome first;
  first.write("package.json", R"({"component": {"distributor_links": {"digikey": "D"}}})");
  first.write("page.json", R"({"component": {"distributor_links": {"lcsc": "C1"}}})");
  // Both files hold links here, and package.json is the one used.
  EXPECT_EQ(links_in(first, nullopt, nullopt, nullopt, {})->source, "package.json");
}

// Wraps a text as a successful read, so the tests can hand in a replacement for standard input.
Result<std::string> stdin_text(std::string text) { return text; }

TEST(CollectPageRefs, CombinesSourcesAndDropsDuplicates) {
  test::TempHome dir;
  // Covers line comments, blank lines, CRLF endings and padding, with a comma and a tab as
  // separators on one line. "#b/skip" shows that a comment needs no space after the sign.
  const auto file = dir.write("refs.txt", "# my pages\r\n\r\nc/z\r\n  A/X  \r\n#b/skip\r\nd/w,e/v\td/W\r\n");
  auto refs = collect_page_refs("-", file.string(), [] { return stdin_text("a/x, b/y\n\xc3\x9c/m\n"); });
  ASSERT_TRUE(refs) << refs.error().text();
  // Standard input comes first, then the file. The first spelling of a reference is kept, so "A/X"
  // from the file is dropped in favour of "a/x", and "d/W" in favour of "d/w".
  EXPECT_EQ(*refs, (Strings{"a/x", "b/y", "\xc3\x9c/m", "c/z", "d/w", "e/v"}));

  // Letter case is ignored beyond ASCII as well: the u with umlaut matches its capital form. The
  // three bytes before z/z are an ideographic space, which separates references like a plain one.
  auto inline_refs = collect_page_refs("a/x,A/x, \xc3\xbc/m \xc3\x9c/M\xe3\x80\x80z/z", nullopt);
  ASSERT_TRUE(inline_refs);
  EXPECT_EQ(*inline_refs, (Strings{"a/x", "\xc3\xbc/m", "z/z"}));

  // With a batch file, "-" is a file of that name, never standard input.
  const std::filesystem::path before = std::filesystem::current_path();
  // The name "-" is relative, so it is looked up in the current folder. That setting belongs to
  // the whole process, so it is put back before the assertions, which could leave the test early.
  std::filesystem::current_path(dir.path());
  // Runs before the file exists. Had standard input been used, this would have succeeded with
  // from/stdin.
  auto missing = collect_page_refs(nullopt, "-", [] { return stdin_text("from/stdin"); });
  dir.write("-", "from/file\n");
  auto dash = collect_page_refs(nullopt, "-", [] { return stdin_text("from/stdin"); });
  std::filesystem::current_path(before);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "reading -: No such file or directory");
  ASSERT_TRUE(dash) << dash.error().text();
  EXPECT_EQ(*dash, (Strings{"from/file"}));
}

TEST(CollectPageRefs, ReadErrorsNameTheirSource) {
  test::TempHome dir;
  // The byte 0xff cannot occur in UTF-8. It stands on the third line, and lines are counted from
  // 1.
  const auto bad = dir.write("bad.txt", "a/x\nb/y\nc\xff/z\n");
  auto r = collect_page_refs(nullopt, bad.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "reading " + bad.string() + ": not valid UTF-8 at line 3");
  // Standard input gets the same check, with a fixed name in place of a path.
  auto from_stdin = collect_page_refs("-", nullopt, [] { return stdin_text("\xfe"); });
  ASSERT_FALSE(from_stdin);
  EXPECT_EQ(from_stdin.error().text(), "reading refs from stdin: not valid UTF-8 at line 1");
}

TEST(BatchRows, FailedRowsLinesAndChunks) {
  Json results = Json::array();
  for (int i = 0; i < 30; ++i) results.push_back({{"ref", "o/p" + std::to_string(i)}, {"ok", false}});
  results.push_back({{"ref", "o/good"}, {"ok", true}});
  // Neither the number 1 nor the text "true" below passes for the value true, so both rows count
  // as failed.
  results.push_back({{"ref", "o/one"}, {"ok", 1}});
  results.push_back({{"ok", "true"}, {"code", "APPROVAL_REQUIRED"}});
  results.push_back({{"ref", 5}, {"error", "not yours"}});
  const std::vector<Json> failed = failed_batch_rows(results);
  // The 30 rows from the loop plus the three malformed ones at the end; o/good is the one left
  // out.
  ASSERT_EQ(failed.size(), 33U);
  EXPECT_EQ(batch_failure_lines(failed, 25).size(), 25U);
  // Starting at index 29 takes the last loop row and the three after it. A missing or non-text ref
  // prints as "?". The approval code has its own explanation, otherwise the row's error text is
  // used, and with neither the line says "failed".
  EXPECT_EQ(batch_failure_lines(std::span(failed).subspan(29), 25),
            (Strings{"o/p29: failed", "o/one: failed",
                     "?: sensitive page; a pending approval request was filed, a manager approves from the page's "
                     "Visibility panel in a browser",
                     "?: not yours"}));
  // A result that is not a list yields no rows instead of an error.
  EXPECT_TRUE(failed_batch_rows(Json::object()).empty());

  const Strings refs{"a", "b", "c", "d", "e"};
  // Order is kept and the last chunk takes what is left: five references by two give 2, 2 and 1.
  // An exact fit adds no empty chunk, and no references give no chunks.
  EXPECT_EQ(chunk_page_refs(refs, 2), (std::vector<Strings>{{"a", "b"}, {"c", "d"}, {"e"}}));
  EXPECT_EQ(chunk_page_refs(refs, 5), (std::vector<Strings>{refs}));
  EXPECT_TRUE(chunk_page_refs(Strings{}, 100).empty());
}

}  // namespace
}  // namespace zw::page
