// The pull record's text: one compact JSON object of path to hash, in path order, that reads
// back as the same record.
#include <gtest/gtest.h>

#include "commands/repo/pull_record.h"
#include "support/json_util.h"

namespace zw::repo {
namespace {

TEST(PullRecordText, CompactObjectInPathOrderThatReadsBack) {
  const std::string h1(40, 'a'), h2(40, '0'), h3 = "0123456789abcdef0123456789abcdef01234567";
  const PulledRecord record{{"README.md", h1}, {"docs/a \"quoted\" name.md", h2}, {"src/\xc3\xa9t\xc3\xa9.c", h3}};
  Json object = Json::object();
  for (const auto& [path, hash] : record) object[path] = hash;
  EXPECT_EQ(pulled_record_text(record), json::compact(object) + "\n");
  PulledRecord readable = record;
  readable.erase("docs/a \"quoted\" name.md");  // a name no listing brings, kept out of a record read
  EXPECT_EQ(parse_pulled_record(pulled_record_text(readable)), readable);
  EXPECT_EQ(pulled_record_text(PulledRecord{}), "{}\n");
  EXPECT_EQ(pulled_record_text(PulledRecord{{"a", h1}, {"b", h2}}),
            "{\"a\":\"" + h1 + "\",\"b\":\"" + h2 + "\"}\n");
}

}  // namespace
}  // namespace zw::repo
