// Finding SKILL.md files and the front-matter repair.
#include <gmock/gmock.h>

#include "core/lint/frontmatter.h"
#include "helpers.h"
#include "platform/fd.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FindSkillFiles, RootThenFoldersByName) {
  Tree t;
  t.write("SKILL.md");
  t.write("skills/b/SKILL.md");
  t.write("skills/a/SKILL.md");
  t.mkdir("skills/c");
  t.write("skills/SKILL.md");
  t.write("skills/plain");
  Tree outside;
  outside.write("SKILL.md");
  t.link(outside.root().native(), "skills/linked");
  EXPECT_THAT(find_skill_files(t.root()),
              ElementsAre(t.at("SKILL.md"), t.at("skills/a/SKILL.md"), t.at("skills/b/SKILL.md")));
  Tree bare;
  EXPECT_THAT(find_skill_files(bare.root()), IsEmpty());
  Tree root_only;
  root_only.fifo("SKILL.md");  // anything of that name counts
  EXPECT_THAT(find_skill_files(root_only.root()), ElementsAre(root_only.at("SKILL.md")));
}

TEST(FixSkillFrontmatter, EdgeCases) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  const Row rows[] = {
      {"---\nname: demo\ndescription: Use when: the user asks\n---\nbody\n",
       "---\nname: demo\ndescription: >-\n  Use when: the user asks\n---\nbody\n"},
      // Already quoted or already a block scalar.
      {"---\nname: demo\ndescription: \"Use when: the user asks\"\n---\n", std::nullopt},
      {"---\nname: demo\ndescription: >-\n  Use when: the user asks\n---\n", std::nullopt},
      // Strict YAML, even with a quoted colon-space.
      {"---\nname: 'a: b'\n---\n", std::nullopt},
      // Broken outside name and description, or no colon-space in them.
      {"---\nname: demo\nother: a: b\n---\n", std::nullopt},
      {"---\nname: demo\ndescription: x\nname: again\n---\n", std::nullopt},
      // Not key lines: capitalised or indented; "name:value" is one.
      {"---\nName: a: b\n  name: c: d\nname:x: y\n---\n", "---\nName: a: b\n  name: c: d\nname: >-\n  x: y\n---\n"},
      // Comments stay in the rewritten text; the opening line may lack its break.
      {"---name: a: b # note\n---\n", "---\nname: >-\n  a: b # note\n---\n"},
      {"no front matter", std::nullopt},
      {"---\nname: a: b\n", std::nullopt},
      // CRLF: LF inside the block, the unchanged last line keeps its CR, the closing line and body keep CRLF.
      {"---\r\ndescription: Use when: asked\r\nname: demo\r\n---\r\nbody\r\n",
       "---\ndescription: >-\n  Use when: asked\nname: demo\r\n---\r\nbody\r\n"},
      {"---\r\nname: demo\r\ndescription: Use when: asked\r\n---\r\nbody\r\n",
       "---\nname: demo\ndescription: >-\n  Use when: asked\n---\r\nbody\r\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(fix_skill_frontmatter(row.in), row.out) << row.in;
}

TEST(FixSkillFrontmatter, RepairedFileParsesAndKeepsTheText) {
  std::string in = "---\nname: demo\ndescription: Use when: the user asks\n---\nbody\n";
  auto fixed = fix_skill_frontmatter(in);
  ASSERT_TRUE(fixed);
  auto fm = parse_skill_frontmatter(*fixed);
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->yaml_ok);
  EXPECT_EQ(fm->description, "Use when: the user asks");
  EXPECT_FALSE(fix_skill_frontmatter(*fixed));
}

TEST(ReadRegularFile, BoundedRead) {
  Tree t;
  t.write("ten", "0123456789");
  EXPECT_EQ(platform::read_regular_file(t.at("ten"), 10), "0123456789");
  EXPECT_EQ(platform::read_regular_file(t.at("ten"), 9), std::nullopt);
  EXPECT_EQ(platform::read_regular_file(t.at("ten"), 0), std::nullopt);
  t.write("empty", "");
  EXPECT_EQ(platform::read_regular_file(t.at("empty"), 0), "");
  t.fifo("fifo");
  EXPECT_EQ(platform::read_regular_file(t.at("fifo"), 100), std::nullopt);
}

}  // namespace
}  // namespace zw::lint_test
