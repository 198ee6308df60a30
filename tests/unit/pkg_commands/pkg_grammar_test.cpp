// The `pkg` tree through the real parser: accepted lines and their records, refused lines and
// their first error line.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using namespace zw::pkg;

// Sends word lists through the real parser and compares what comes back: a PkgCommand record for
// an accepted line, or an exit with status and text for one that ends in an error or in help. Most
// tests are tables of lines without the leading "pkg", which pkg_line puts in front. To cover a
// new flag or verb, add a row with the words and the expected record or first error line.
Words pkg_line(const Words& words) {
  Words w{"pkg"};
  w.insert(w.end(), words.begin(), words.end());
  return w;
}

// For accepted lines only: it expects the parser to yield a Pkg record and takes the command out
// of it.
PkgCommand pkg_of(const Words& words) { return as<Pkg>(parsed(pkg_line(words))).command; }

// Records are compared whole, so a row also fails when a field it does not mention moves from its
// default.
struct Case {
  Words line;
  PkgCommand record;
};

TEST(PkgGrammar, AcceptedLinesYieldTheirRecords) {
  // Each install field is set away from its default here, so the one line that uses them all shows
  // that every flag lands in its own field.
  InstallArgs everything;
  everything.refs = {"acme/a@1.2.3", "b"};
  everything.org = "zorv";
  everything.dev = true;
  everything.allow_unsigned = true;
  everything.allow_sudo = true;
  everything.ignore_scripts = true;
  everything.platform = "plan9";
  // Shared by two rows, since --dev and -D must give the same record.
  InstallArgs dev;
  dev.dev = true;

  // Rows that look odd are edges. A limit may carry a plus sign, so "+5" is 5, and
  // 18446744073709551615 is the largest value that 64 unsigned bits hold. After its version,
  // deprecate collects the remaining words as the message, even ones that look like flags, such as
  // --old or --json. A verb the tree does not know, such as "instal", becomes External with all
  // its words, so even -h and --help are passed along instead of showing help.
  const Case cases[] = {
      {{"install"}, Install{}},
      {{"install", "acme/a@1.2.3", "b", "--org", "zorv", "-D", "--allow-unsigned", "--allow-sudo",
        "--ignore-scripts", "--platform", "plan9"},
       Install{everything}},
      {{"add", "--dev"}, Add{dev}},
      {{"add", "-D"}, Add{dev}},
      {{"uninstall"}, Uninstall{{}, false}},
      {{"uninstall", "a/b", "c/d", "--force"}, Uninstall{{"a/b", "c/d"}, true}},
      {{"permissions", "--sweep"}, Permissions{true}},
      {{"update"}, Update{}},
      {{"outdated", "--quiet"}, Outdated{true}},
      {{"list"}, List{}},
      {{"hero", "--path", "p", "--check"}, Hero{"p", true, false}},
      {{"why", "tool"}, Why{"tool"}},
      {{"link", "acme/a", "--path", "."}, Link{"acme/a", "."}},
      {{"unlink", "acme/a"}, Unlink{"acme/a"}},
      {{"audit"}, Audit{}},
      {{"vouch", "acme/a", "--remove"}, Vouch{"acme/a", true, std::nullopt}},
      {{"vouch", "acme/a", "--remove-user", "h"}, Vouch{"acme/a", false, "h"}},
      {{"vouches", "acme/a"}, Vouches{"acme/a"}},
      {{"secrets-list", "acme/a"}, SecretsList{"acme/a"}},
      {{"ci"}, Ci{}},
      {{"bootstrap"}, Bootstrap{}},
      {{"bootstrap", "zorv-core"}, Bootstrap{"zorv-core"}},
      {{"search", "relay", "--type", "component", "--sort", "recent", "--kind", "board", "--limit", "+5"},
       pkg::Search{"relay", "component", "recent", "board", 5}},
      {{"info", "acme/a"}, Info{"acme/a"}},
      {{"changelog", "acme/a", "--since", "1.0.0", "--limit", "18446744073709551615"},
       Changelog{"acme/a", "1.0.0", 18446744073709551615ull}},
      {{"view", "acme/a@1"}, View{"acme/a@1"}},
      {{"init", "my-app", "--type", "skill", "--kind", "k", "--archetype", "page", "--title", "T", "--force"},
       Init{"my-app", "skill", "k", "page", "T", true}},
      {{"build", "acme/a", "--platform", "linux", "--run"}, Build{"acme/a", "linux", true}},
      {{"pack", "--out", "x.tgz", "--include-media"}, Pack{"x.tgz", true}},
      {{"lint", "--fix"}, Lint{true}},
      {{"version", "2.0.0"}, Version{"2.0.0"}},
      {{"verify", "acme/a"}, Verify{"acme/a"}},
      {{"dist-tag", "add", "acme/a@1.0.0", "beta"}, DistTag{dist_tag::Add{"acme/a@1.0.0", "beta"}}},
      {{"dist-tag", "rm", "acme/a", "beta"}, DistTag{dist_tag::Rm{"acme/a", "beta"}}},
      {{"dist-tag", "ls", "acme/a"}, DistTag{dist_tag::Ls{"acme/a"}}},
      {{"deprecate", "x@1"}, Deprecate{"x@1", {}}},
      {{"deprecate", "x@1", "use", "--old", "instead", "--json"}, Deprecate{"x@1", {"use", "--old", "instead", "--json"}}},
      {{"deprecate", "x@1", "--old", "-h", "--build-priority", "background"},
       Deprecate{"x@1", {"--old", "-h", "--build-priority", "background"}}},
      {{"deprecate", "x@1", "see", "-h"}, Deprecate{"x@1", {"see", "-h"}}},
      {{"notes", "x@1", "-m", "hi"}, Notes{"x@1", "hi", std::nullopt}},
      {{"notes", "x@1", "--message", "hi"}, Notes{"x@1", "hi", std::nullopt}},
      {{"notes", "x@1", "--file", "n.md"}, Notes{"x@1", std::nullopt, "n.md"}},
      {{"frobnicate", "--x", "y"}, External{{"frobnicate", "--x", "y"}}},
      {{"fix"}, External{{"fix"}}},
      {{"instal", "-h", "--help", "--json"}, External{{"instal", "-h", "--help", "--json"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(pkg_of(c.line), c.record) << show(c.line);
}

TEST(PkgGrammar, WordsCollectedKeepJsonModeOn) {
  // Before the unknown verb, --json is still the parser's own flag. After it, the word belongs to
  // what External collects, so the parser leaves json off.
  EXPECT_TRUE(parsed({"pkg", "--json", "frobnicate"}).json);
  EXPECT_FALSE(parsed({"pkg", "frobnicate", "--json"}).json);  // the start-up reads it from the raw line
}

TEST(PkgGrammar, PublishArguments) {
  PublishArgs defaults;
  PublishArgs bare;
  // --allow-secret may stand without a value, which is recorded as an empty string.
  bare.allow_secret = "";
  // The -y that follows the bare flag must be read as a flag of its own and not as the text for
  // --allow-secret.
  PublishArgs bare_then_flag = bare;
  bare_then_flag.yes = true;
  PublishArgs valued;
  valued.allow_secret = "abc";
  PublishArgs waiting;
  waiting.wait = true;
  waiting.timeout = 30;
  PublishArgs all;
  all.version = "1.2.3";
  all.owner = "ada";
  all.tag = "beta";
  // The grammar accepts --private and --public on one line and records both.
  all.skip_lint = all.allow_fork = all.private_ = all.public_ = all.yes = all.include_media = all.wait = true;
  // The value keeps its trailing equals sign; only the sign joined to the flag, as in
  // --allow-secret=abc, separates flag and value.
  all.allow_secret = "k=";
  // Zero is a valid timeout and must come through as 0, not as the default of 600.
  all.timeout = 0;
  all.appear = 7;
  const Case cases[] = {
      {{"publish"}, Publish{defaults}},
      {{"publish", "--allow-secret"}, Publish{bare}},
      {{"publish", "--allow-secret", "-y"}, Publish{bare_then_flag}},
      {{"publish", "--allow-secret", "abc"}, Publish{valued}},
      {{"publish", "--allow-secret=abc"}, Publish{valued}},
      {{"publish", "--wait", "--timeout", "30"}, Publish{waiting}},
      {{"publish", "--version", "1.2.3", "--owner", "ada", "--tag", "beta", "--skip-lint", "--allow-fork",
        "--allow-secret", "k=", "--private", "--public", "--yes", "--include-media", "--wait", "--timeout", "0",
        "--appear", "7"},
       Publish{all}},
  };
  for (const Case& c : cases) EXPECT_EQ(pkg_of(c.line), c.record) << show(c.line);
  EXPECT_EQ(defaults.timeout, 600u);
  EXPECT_EQ(defaults.appear, 60u);
}

TEST(PkgGrammar, RefusedLines) {
  // Only the first line of the error is compared; the details below it, such as which argument is
  // missing, are checked separately after the loop.
  struct Refusal {
    Words line;
    std::string first;
  };
  // A negative number after --limit or --timeout is taken as its value, so the error speaks of the
  // number and not of an unknown flag. When two flags exclude each other, the message names the
  // later one on the line first. Giving --timeout without --wait is reported as a missing required
  // argument.
  const Refusal cases[] = {
      {{"install", "--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"search"}, "error: the following required arguments were not provided:"},
      {{"search", "q", "--limit", "-1"}, "error: invalid value '-1' for '--limit <LIMIT>': not a whole number"},
      {{"search", "q", "--limit", "1.5"}, "error: invalid value '1.5' for '--limit <LIMIT>': not a whole number"},
      {{"info", "acme/a", "--limit", "1"}, "error: unexpected argument '--limit' found"},
      {{"vouch", "acme/a", "--remove", "--remove-user", "h"},
       "error: the argument '--remove-user <HANDLE>' cannot be used with '--remove'"},
      {{"init"}, "error: the following required arguments were not provided:"},
      {{"version"}, "error: the following required arguments were not provided:"},
      {{"why"}, "error: the following required arguments were not provided:"},
      {{"why", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"uninstall", "--force", "--force"}, "error: the argument '--force' cannot be used multiple times"},
      {{"dist-tag", "rm", "x"}, "error: the following required arguments were not provided:"},
      {{"dist-tag", "add", "x"}, "error: the following required arguments were not provided:"},
      {{"dist-tag", "mv", "x"}, "error: unrecognized subcommand 'mv'"},
      {{"dist-tag", "--json"}, "error: 'zorv-wiki pkg dist-tag' requires a subcommand"},
      {{"publish", "--timeout", "30"}, "error: the following required arguments were not provided:"},
      {{"publish", "--owner", "a", "--org", "b"}, "error: the argument '--org <ORG>' cannot be used with '--owner <HANDLE>'"},
      {{"publish", "--wait", "--timeout", "-5"}, "error: invalid value '-5' for '--timeout <TIMEOUT>': not a whole number"},
      {{"publish", "--wait", "--timeout", "1.5"}, "error: invalid value '1.5' for '--timeout <TIMEOUT>': not a whole number"},
      {{"publish", "--tag"}, "error: a value is required for '--tag <TAG>' but none was supplied"},
      {{"publish", "extra"}, "error: unexpected argument 'extra' found"},
  };
  for (const Refusal& c : cases) {
    const Words line = pkg_line(c.line);
    args::Exit e = refused(line);
    // Status 2 marks each of these as a usage error, whereas help that was asked for ends with 0.
    EXPECT_EQ(e.status, 2) << show(line);
    EXPECT_EQ(first_line(e.text), c.first) << show(line) << "\n" << e.text;
  }
  // The first line says only that something is missing. The names follow on indented lines of
  // their own, so the search includes the line breaks and the indent.
  EXPECT_NE(refused({"pkg", "dist-tag", "rm", "x"}).text.find("\n  <TAG>\n"), std::string::npos);
  EXPECT_NE(refused({"pkg", "publish", "--appear", "3"}).text.find("\n  --wait\n"), std::string::npos);
  // A bare dist-tag is the parser's help of it, on standard error.
  args::Exit bare = refused({"pkg", "dist-tag"});
  // Although the text is help, the status is 2, because no subcommand was given. With --json
  // added, the same line gets the one-line error in the table above.
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(first_line(bare.text), "Manage dist-tags");
}

TEST(PkgGrammar, HelpListsTheVerbsInOrderAndAVerbsOwnHelp) {
  // Help also arrives through refused(), since the parser stops without producing a record; status
  // 0 and to_stdout set it apart from an error.
  args::Exit help = refused({"pkg", "help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.to_stdout);
  // Each search starts where the previous verb was found, so a verb listed out of kPkgVerbs order
  // is not found and the test stops there.
  std::size_t at = 0;
  for (std::string_view name : kPkgVerbs) {
    // The line break and indent in front and the space behind match a whole name at the start of
    // its line, so "vouch" cannot be satisfied by "vouches".
    const std::size_t found = help.text.find("\n  " + std::string(name) + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << help.text;
    at = found;
  }
  // Directly after the version, -h still asks for help. Once a message word has come first, as in
  // "see -h" above, it is part of the message.
  args::Exit verb = refused({"pkg", "deprecate", "x@1", "-h"});
  EXPECT_EQ(verb.status, 0);
  EXPECT_EQ(first_line(verb.text), "Deprecate (or, with an empty message, un-deprecate) a version");
  args::Exit publish = refused({"pkg", "publish", "--help"});
  // The square brackets show that the value is optional, in keeping with the bare flag accepted
  // above.
  EXPECT_NE(publish.text.find("--allow-secret [<SUBSTRING>]"), std::string::npos) << publish.text;
  EXPECT_NE(publish.text.find("With --wait: seconds to wait for the build to end [default: 600]"),
            std::string::npos)
      << publish.text;
}

}  // namespace
}  // namespace zw::cli::test
