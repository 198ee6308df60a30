// The prompt as the ranker sees it, and the prompt quoted for a suggested command line.
#include <gtest/gtest.h>

#include "commands/discover/auto.h"

namespace zw::discover {
namespace {

TEST(NormalizePrompt, DropsAddressWords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  see\trev.b2/notes  and/or\u3000this ", "see rev.b2/notes and/or this"},
      {"read https://example.com/x and ftp://h", "read and"},
      {"www.example.com WWW.x.org www. www", "WWW.x.org www. www"},
      {"example.com/docs (github.com/a/b), example.com", "example.com"},
      {"(rev.b2/notes), x.y/z .hidden/p a.1/b v2.0/c", "(rev.b2/notes), x.y/z .hidden/p a.1/b v2.0/c"},
      {"\"<http://x>\" [sub.example.io/path]. node.js ...", "node.js ..."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_prompt(c.in), c.out) << c.in;
}

TEST(NormalizePrompt, KeepWordLooksAtTheTrimmedWord) {
  EXPECT_FALSE(keep_prompt_word("'www.x'"));
  EXPECT_FALSE(keep_prompt_word("(a.com/b)"));
  EXPECT_TRUE(keep_prompt_word("a./b"));   // empty last label
  EXPECT_TRUE(keep_prompt_word("/a.com"));  // the host is empty
  EXPECT_TRUE(keep_prompt_word("()"));
}

}  // namespace
}  // namespace zw::discover
