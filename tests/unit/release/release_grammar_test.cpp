// The `release` tree through the real parser: accepted lines and their records, refused lines.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using namespace zw::release;

// Puts the leading "release" in front, so table rows hold just what follows it. It suits lines the
// parser accepts; the refused ones go through refused() instead.
ReleaseCommand release_of(const Words& words) {
  Words w{"release"};
  w.insert(w.end(), words.begin(), words.end());
  return as<Release>(parsed(w)).command;
}

struct Accepted {
  Words line;
  ReleaseCommand record;
};

TEST(ReleaseGrammar, AcceptedLinesYieldTheirRecords) {
  // Records are compared whole, so the defaults count too: "." for --out, "any" for --from, false
  // for both delete flags and nullopt for other options left out. Words such as "amd64" and
  // "windows-x64" stay as typed, since parsing does not normalise them. Text and file options may
  // be given together, and both are kept.
  const Accepted cases[] = {
      {{"create", "acme/tool", "1.0", "--title", "T", "--changelog", "c", "--binary-path", "bin/x"},
       Create{"acme/tool", "1.0", "T", "c", "bin/x"}},
      {{"upload", "R", "1.0", "a.bin", "b.bin", "--platform", "linux"},
       Upload{"R", "1.0", {"a.bin", "b.bin"}, "linux", std::nullopt}},
      {{"upload", "R", "1.0", "a.bin", "--platform", "windows-x64", "--arch", "amd64"},
       Upload{"R", "1.0", {"a.bin"}, "windows-x64", "amd64"}},
      {{"download", "R", "1.0"}, Download{"R", "1.0", std::nullopt, std::nullopt, "."}},
      {{"download", "R", "1.0", "--out", "dist", "--arch", "x64"}, Download{"R", "1.0", std::nullopt, "x64", "dist"}},
      {{"list", "R", "--json"}, List{"R"}},
      {{"view", "R", "1.0"}, View{"R", "1.0"}},
      {{"assets", "R", "1.0"}, Assets{"R", "1.0"}},
      {{"notes", "R", "1.0"}, Notes{"R", "1.0", std::nullopt, std::nullopt}},
      {{"notes", "R", "1.0", "-m", "text"}, Notes{"R", "1.0", "text", std::nullopt}},
      {{"notes", "R", "1.0", "--message", "text", "--file", "n.md"}, Notes{"R", "1.0", "text", "n.md"}},
      {{"platform", "R", "1.0", "windows"}, Platform{"R", "1.0", "windows", "any"}},
      {{"platform", "R", "1.0", "linux", "--from", "windows"}, Platform{"R", "1.0", "linux", "windows"}},
      {{"verify", "R", "1.0", "--platform", "macos"}, Verify{"R", "1.0", "macos", std::nullopt}},
      {{"edit", "R", "1.0", "--changelog", "x", "--changelog-file", "notes.md"},
       Edit{"R", "1.0", std::nullopt, "x", "notes.md"}},
      {{"delete-asset", "R", "1.0", "tool.zip"}, DeleteAsset{"R", "1.0", "tool.zip"}},
      {{"delete", "R", "1.0"}, Delete{"R", "1.0", false, false}},
      {{"delete", "R", "1.0", "--confirm", "--force"}, Delete{"R", "1.0", true, true}},
  };
  for (const Accepted& c : cases) EXPECT_EQ(release_of(c.line), c.record) << show(c.line);
}

TEST(ReleaseGrammar, NonUtf8ChangelogFileKeepsItsBytes) {
  // The byte 0xFF can never occur in valid UTF-8. This option must carry it through unchanged,
  // whereas --out refuses such a value.
  const ReleaseCommand r = release_of({"edit", "R", "1.0", "--changelog-file", "n\xff.md"});
  EXPECT_EQ(std::get<Edit>(r).changelog_file, std::string("n\xff.md"));
}

struct Refused {
  Words line;
  std::string first_line;
};

TEST(ReleaseGrammar, RefusedLinesNameTheirFault) {
  // Just the first line of the refusal is compared, so the rows sharing this text do not check
  // what follows the colon.
  const std::string missing = "error: the following required arguments were not provided:";
  const Refused cases[] = {
      {{"upload", "R", "1.0"}, missing},
      {{"platform", "R", "1.0"}, missing},
      {{"view", "R@1.0"}, missing},
      {{"delete-asset", "R", "1.0"}, missing},
      {{"list", "R", "1.0"}, "error: unexpected argument '1.0' found"},
      {{"download", "R", "1.0", "--out", "d\xff"}, "error: invalid value 'd\xEF\xBF\xBD' for '--out <OUT>': not valid UTF-8"},
      {{"download", "R", "1.0", "-o", "d"}, "error: unexpected argument '-o' found"},
      {{"notes", "R", "1.0", "-m"}, "error: a value is required for '--message <MESSAGE>' but none was supplied"},
      {{"delete", "R", "1.0", "--confirm", "--confirm"}, "error: the argument '--confirm' cannot be used multiple times"},
      {{"publish", "R", "1.0"}, "error: unrecognized subcommand 'publish'"},
  };
  for (const Refused& c : cases) {
    Words w{"release"};
    w.insert(w.end(), c.line.begin(), c.line.end());
    args::Exit e = refused(w);
    // Status 2 marks a usage error, and the table holds missing arguments, unknown subcommands and
    // repeated flags alike to it.
    EXPECT_EQ(e.status, 2) << show(w);
    EXPECT_EQ(first_line(e.text), c.first_line) << show(w) << "\n" << e.text;
  }
}

}  // namespace
}  // namespace zw::cli::test
