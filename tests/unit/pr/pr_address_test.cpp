// Reading pull-request addresses, and picking the global id out of a page's list.
#include <gtest/gtest.h>

#include "commands/pr/pr_address.h"
#include "support/json_util.h"

namespace zw::pr {
namespace {

// Surrounding blanks are trimmed but digits are kept as typed, so " 0057 " gives "0057". The last
// "#" splits page from number, which makes "a#b#3" page "a#b". In path forms a leading host, a
// query, a fragment and a trailing slash are dropped.
TEST(PrAddress, AcceptedForms) {
  const struct {
    const char* text;
    PrAddress want;
  } cases[] = {
      {"57", GlobalId{"57"}},
      {" 0057 ", GlobalId{"0057"}},
      {"https://h/api/prs/57", GlobalId{"57"}},
      {"https://h/api/prs/57/comments", GlobalId{"57"}},
      {"http://h:8080/api/prs/9/", GlobalId{"9"}},
      {"acme/widget#3", PerPage{"acme/widget", "3"}},
      {"widget#3", PerPage{"widget", "3"}},
      {"pg_abc#12", PerPage{"pg_abc", "12"}},
      {"a#b#3", PerPage{"a#b", "3"}},
      {" acme/widget/#3 ", PerPage{"acme/widget/", "3"}},
      {"acme/widget/prs/3", PerPage{"acme/widget", "3"}},
      {"acme/widget/pulls/3", PerPage{"acme/widget", "3"}},
      {"acme/widget/pull-requests/3", PerPage{"acme/widget", "3"}},
      {"acme/widget/pull/3", PerPage{"acme/widget", "3"}},
      {"wiki.example/acme/widget/pull/3", PerPage{"acme/widget", "3"}},
      {"https://h/acme/widget/pulls/3?tab=files#c2", PerPage{"acme/widget", "3"}},
      {"https://h/acme/widget/prs/3/", PerPage{"acme/widget", "3"}},
  };
  for (const auto& c : cases) {
    auto got = parse_pr_ref(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(PrAddress, RefusedForms) {
  for (const char* text : {"", "  ", "acme/widget", "acme/widget#", "#3", "acme/widget#3a", "acme/widget#\xd9\xa3",
                           "https://h/acme/widget/issues/3", "HTTPS://h/acme/widget/prs/3", "https://h",
                           "https://h/api/prs/", "https://h/api/prs/x", "https://h/acme#3", "acme/widget/Prs/3"})
    EXPECT_FALSE(parse_pr_ref(text).has_value()) << text;
}

// The first entry with the right number decides. "03" finds 3 and yields 57, not 99, and an
// unusable id in that entry gives nothing even if a later one is good. Numbers must be JSON
// integers, so "3" and 3.0 do not match. A number too large for 64 bits must not wrap or fall to 0
// and match. A null "prs" still hides "pull_requests".
TEST(PrAddress, ListLookup) {
  const struct {
    const char* reply;
    const char* number;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"prs":[{"number":3,"id":57}]})", "3", "57"},
      {R"({"pull_requests":[{"number":3,"id":57}]})", "3", "57"},
      {R"({"prs":[{"number":2,"id":5},{"number":3,"id":57},{"number":3,"id":99}]})", "03", "57"},
      {R"({"prs":[{"number":3,"id":"57"},{"number":3,"id":58}]})", "3", std::nullopt},
      {R"({"prs":[{"number":3}]})", "3", std::nullopt},
      {R"({"prs":[{"number":"3","id":57},{"number":3.0,"id":58}]})", "3", std::nullopt},
      {R"({"prs":[{"number":3,"id":-57}]})", "3", std::nullopt},
      {R"({"prs":[{"number":0,"id":1}]})", "99999999999999999999", std::nullopt},
      {R"({"prs":{"number":3,"id":57}})", "3", std::nullopt},
      {R"({"prs":null,"pull_requests":[{"number":3,"id":57}]})", "3", std::nullopt},
      {R"([{"number":3,"id":57}])", "3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = json::parse(c.reply);
    // Stops on a malformed table row, which could otherwise pass as one of the cases that expect
    // no id.
    ASSERT_TRUE(reply.has_value()) << c.reply;
    EXPECT_EQ(pr_id_from_list(*reply, c.number), c.want) << c.reply << " " << c.number;
  }
}

}  // namespace
}  // namespace zw::pr
