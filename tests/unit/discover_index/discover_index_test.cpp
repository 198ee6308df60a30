/*
 * Checks how the discover index is read, how its small state files are kept, and how identity and
 * age decide whether an index may be used. The reader is tested by comparison: the same bytes go
 * to parse_discover_index and, through by_dom, to the general JSON parser, and expect_same
 * compares the two answers. Further tests pin literal values and the nesting limit, so agreement
 * between two equally mistaken readers would not pass there. The state-file test works on real
 * files inside a temporary home. No test relies on a result left by another.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/discover/index.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::discover {
namespace {

namespace fs = std::filesystem;

// An ASSERT here returns from this helper alone, so after a fatal mismatch the caller's loop still
// goes on to its next case; `what` then tells the cases apart. Two refusals count as agreement.
// The size check must come before the loop, which indexes both lists with one counter.
void expect_same(const std::optional<DiscoverIndex>& a, const std::optional<DiscoverIndex>& b, const std::string& what) {
  ASSERT_EQ(a.has_value(), b.has_value()) << what;
  if (!a) return;
  EXPECT_EQ(a->identity, b->identity) << what;
  EXPECT_EQ(a->registry, b->registry) << what;
  EXPECT_EQ(a->fetched_at, b->fetched_at) << what;
  ASSERT_EQ(a->entries.size(), b->entries.size()) << what;
  for (std::size_t i = 0; i < a->entries.size(); ++i) {
    const DiscoverEntry& x = a->entries[i];
    const DiscoverEntry& y = b->entries[i];
    EXPECT_EQ(x.owner, y.owner) << what;
    EXPECT_EQ(x.slug, y.slug) << what;
    EXPECT_EQ(x.type, y.type) << what;
    EXPECT_EQ(x.title, y.title) << what;
    EXPECT_EQ(x.brief, y.brief) << what;
    EXPECT_EQ(x.discovery_pitch, y.discovery_pitch) << what;
    EXPECT_EQ(x.discovery_triggers, y.discovery_triggers) << what;
    EXPECT_EQ(x.tags, y.tags) << what;
  }
}

// The reference answer: text that is not JSON, and JSON that is not an index, both end as nullopt,
// so the comparison covers acceptance but not the reason for a refusal.
std::optional<DiscoverIndex> by_dom(std::string_view bytes) {
  Result<Json> v = json::parse(bytes);
  if (!v) return std::nullopt;
  return discover_index_from_json(*v);
}

// Balanced empty arrays, so depth is the one thing that varies: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DiscoverIndexReader, ScannerAgreesWithTheJsonReader) {
  const std::vector<std::string> cases = {
      R"({"format":2,"fetched_at":5,"identity":"anonymous","registry":"https://w","entries":[{"slug":"a"}]})",
      R"({"format":1,"entries":[]})",
      R"({"format":-2,"entries":[]})",
      R"({"format":2.0,"entries":[]})",
      R"({"format":"2","entries":[]})",
      R"({"entries":[]})",
      R"({"format":2,"entries":{}})",
      R"({"format":2,"entries":[]} x)",
      R"({"format":2,"entries":[]}   )",
      "\xEF\xBB\xBF{\"format\":2,\"entries\":[]}",
      R"({"format":2,"entries":[{"slug":"a","slug":5}]})",
      R"({"format":2,"entries":[{"slug":5,"slug":"b"}],"entries":[{"slug":"c"}]})",
      R"({"format":2,"entries":[],"format":1})",
      R"({"format":2,"fetched_at":-1,"entries":[]})",
      R"({"format":2,"fetched_at":18446744073709551616,"entries":[]})",
      R"({"format":2,"entries":[{"slug":"a","deprecated":true},{"slug":"b","deprecated":"old"},{"slug":"c","deprecated":"   "},{"slug":"d","deprecated":false},{"slug":"e","deprecated":1},{"slug":"f","deprecated":[true]}]})",
      R"({"format":2,"entries":[{"slug":"a","deprecated":true,"deprecated":null}]})",
      R"({"format":2,"entries":[{"slug":"a","discovery_triggers":"[\"motor driver\", \"h bridge\"] ","tags":"plain words"}]})",
      R"({"format":2,"entries":[{"slug":"a","discovery_triggers":["x",1,null,"y",{"z":1}],"tags":7}]})",
      R"({"format":2,"entries":[1,"s",null,[{"slug":"no"}],{"slug":"ok","owner":3,"title":"T\u00e9\ud83d\ude00\n"}]})",
      R"({"format":2,"entries":[{"slug":"\ud800"}]})",
      R"({"format":2,"entries":[{"slug":"\udc00x"}]})",
      R"({"format":2,"entries":[{"slug":"a\u0000b"}]})",
      "{\"format\":2,\"entries\":[{\"slug\":\"a\tb\"}]}",
      "{\"format\":2,\"entries\":[{\"slug\":\"\xC3\x28\"}]}",
      "{\"format\":2,\"entries\":[{\"slug\":\"\xED\xA0\x80\"}]}",
      "{\"format\":2,\"entries\":[{\"slug\":\"\xF4\x90\x80\x80\"}]}",
      R"({"format":2,"entries":[{"slug":"a","x":1e400}]})",
      R"({"format":2,"entries":[{"slug":"a","x":1e-400,"y":-0,"z":01}]})",
      R"({"format":2,"entries":[{"slug":"a","x":-}]})",
      R"({"format":2,"entries":[{"slug":"a","x":1.}]})",
      R"({"format":2,"entries":[{"slug":"a",}]})",
      R"({"format":2,"entries":[{"slug":"a"},]})",
      R"({"format":2,"entries":[{"slug":"a","x":tru}]})",
      R"({"format":2,"entries":[{"slug":"\x"}]})",
      "{\"format\":2,\"entries\":[],\"deep\":" + nested(254) + "}",
      "{\"format\":2,\"entries\":[],\"deep\":" + nested(255) + "}",
      "{\"format\":2,\"entries\":[{\"slug\":\"a\",\"tags\":[" + nested(252) + "]}]}",
      "{\"format\":2,\"entries\":[{\"slug\":\"a\",\"tags\":[" + nested(253) + "]}]}",
      "",
      "[]",
      std::string("{\"format\":2,\"entries\":[]} \0 trailing", 36),
      std::string("{\"format\":2,\0\"entries\":[]}", 26),
      R"({"format":2,"entries":[{"slug":"a")",
  };
  // The label is cut to 120 characters because the nested cases run to hundreds of brackets.
  for (const std::string& c : cases) expect_same(parse_discover_index(c), by_dom(c), c.substr(0, 120));
  // Only white space may follow the document, as for the JSON reader: a NUL byte there is refused.
  EXPECT_FALSE(parse_discover_index(std::string("{\"format\":2,\"entries\":[]}\0", 26)));
  // The explicit length keeps the NUL in the string: 25 bytes of document, a space, the NUL, a
  // space and 8 letters make 36. Without it the string would end at the NUL and be a valid
  // document.
  EXPECT_FALSE(parse_discover_index(std::string("{\"format\":2,\"entries\":[]} \0 trailing", 36)));
  EXPECT_TRUE(parse_discover_index("{\"format\":2,\"entries\":[]} \n"));
}

TEST(DiscoverIndexReader, ReadsTheFieldsAsStored) {
  // The adjacent raw literals join into one document with three entries, each showing a different
  // treatment of `deprecated` or of triggers stored as a string.
  const auto index = parse_discover_index(
      R"({"format":3,"fetched_at":1700000000,"identity":"0123456789abcdef","registry":"https://w",)"
      R"("entries":[{"owner":"acme","slug":"drv","type":"app","title":"Driver","brief":"b","discovery_pitch":"p",)"
      R"("discovery_triggers":"[\"motor driver\",\"h bridge\"]","tags":["x"],"deprecated":"   "},)"
      R"({"slug":"gone","deprecated":"use drv2"},{"slug":"words","discovery_triggers":"motor driver"}]})");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->fetched_at, 1700000000u);
  EXPECT_EQ(index->identity, "0123456789abcdef");
  // Three entries go in and two come out: "gone" is dropped for its deprecation text, while "drv"
  // stays because its text is only blanks.
  ASSERT_EQ(index->entries.size(), 2u);
  EXPECT_EQ(index->entries[0].owner, "acme");
  // The stored value is a string that itself holds a JSON array, so it is decoded a second time.
  EXPECT_EQ(index->entries[0].discovery_triggers, (std::vector<std::string>{"motor driver", "h bridge"}));
  EXPECT_EQ(index->entries[0].tags, std::vector<std::string>{"x"});
  EXPECT_EQ(index->entries[1].slug, "words");
  // A trigger string that is not a JSON array gives an empty list, not a one-element list, and the
  // entry itself is kept.
  EXPECT_TRUE(index->entries[1].discovery_triggers.empty());
}

TEST(DiscoverIndexReader, TheDepthLimitMatchesTheJsonReader) {
  // 256 levels in all are read; one more is refused.
  const std::string ok = "{\"format\":2,\"entries\":[],\"deep\":" + nested(255) + "}";
  // The outer object is a level too: nested(255) makes 256 levels and nested(256) makes 257.
  const std::string deep = "{\"format\":2,\"entries\":[],\"deep\":" + nested(256) + "}";
  EXPECT_TRUE(json::parse(ok));
  EXPECT_TRUE(parse_discover_index(ok));
  EXPECT_FALSE(json::parse(deep));
  EXPECT_FALSE(parse_discover_index(deep));
}

TEST(DiscoverStateFiles, WriteIsPrivateAndReplacesWhole) {
  test::TempHome home;
  const fs::path dir = home.path() / ".zorv";
  const fs::path file = dir / "discover-hook.json";
  ASSERT_TRUE(write_state_file(file, R"({"disabled":true})"));
  // The second write hits an existing file, so the content check below proves replacement and not
  // just creation.
  ASSERT_TRUE(write_state_file(file, R"({"disabled":false})"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that stat also puts in st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto value = read_json_file(file);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::compact(*value), R"({"disabled":false})");
  // Nothing left beside it.
  std::size_t files = 0;
  // The file itself counts as one; a leftover temporary file would make it two.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
  // A folder that cannot be made is reported and nothing is written.
  home.write("blocker", "x");
  // "blocker" is a regular file, so no folder of that name can be made to hold f.json.
  EXPECT_FALSE(write_state_file(home.path() / "blocker" / "f.json", "{}"));
  // Text that is not JSON, or trailing text, reads as nothing.
  home.write("bad.json", "{} x");
  EXPECT_FALSE(read_json_file(home.path() / "bad.json"));
  EXPECT_FALSE(read_json_file(home.path() / "missing.json"));
}

// A token is represented by the first 16 hex digits of its SHA-256, so the token's own text does
// not appear in the identity.
TEST(DiscoverIdentity, AnonymousWithoutAToken) {
  EXPECT_EQ(identity_of_token(std::nullopt), "anonymous");
  // sha256("abc") = ba7816bf8f01cfea...
  EXPECT_EQ(identity_of_token(std::string("abc")), "ba7816bf8f01cfea");
}

// The limit is inclusive: fetched at 1000, the index is fresh at 87400 and stale at 87401. Another
// identity makes it stale even at age 0.
TEST(DiscoverIndexAge, FreshUpToADay) {
  DiscoverIndex index;
  index.identity = "anonymous";
  index.fetched_at = 1000;
  EXPECT_TRUE(index_is_fresh(index, "anonymous", 1000 + 86400));
  EXPECT_FALSE(index_is_fresh(index, "anonymous", 1000 + 86401));
  EXPECT_FALSE(index_is_fresh(index, "0123456789abcdef", 1000));
  EXPECT_TRUE(index_is_fresh(index, "anonymous", 10));  // from the future: age 0
}

}  // namespace
}  // namespace zw::discover
