// Binaries and executables in the tarball, undeclared imports, the licence file, a stale page.json,
// and the one pass over the shipped files that feeds them.
#include <gmock/gmock.h>

#include "core/lint/content_scan.h"
#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Begins with its own newline and indent, so a test can glue it straight onto the last listed
// path. The installer remark, when there is one, comes after it.
const std::string kBinaryTail =
    "\n    The tarball is only the install payload (manifest + install scripts + skills). A downloadable binary or "
    "installer -- Windows, macOS, or Linux -- is a RELEASE asset (zorv-wiki release upload <ref> <ver> <file> "
    "--platform <windows|macos|linux>), never tarball content; the repo is for source and README images.";

TEST(BinariesByExtension, CountListAndInstallerRemark) {
  Package p;
  // The .exe and the .tar.gz are counted and the image is not, which gives 2. Only the .exe earns
  // the closing remark, so that remark counts 1 while the headline counts 2.
  p.tree.write("bin/tool.exe");
  p.tree.write("dist/tool.tar.gz");
  p.tree.write("docs/shot.png");
  EXPECT_THAT(messages(p.run(lint_binaries_by_extension)),
              ElementsAre("BINARY_IN_REPO: 2 binary/archive/installer file(s) are about to ship in the install "
                          "tarball:\n      bin/tool.exe\n      dist/tool.tar.gz" +
                          kBinaryTail +
                          " 1 of these are Windows/macOS installers or platform packages (bin/tool.exe) -- those "
                          "ESPECIALLY do not belong in a tarball; they are downloads."));
  Package q;
  // Numbering from 10 keeps each name at two digits, so path order equals number order: f10 to
  // f21. The upper-case .ZIP shows that the extension is matched without regard to case.
  for (int i = 0; i < 12; ++i) q.tree.write("b/f" + std::to_string(10 + i) + ".ZIP");
  // A bare name with no dot counts as well, which makes 12 + 1 = 13. It sorts after the ten listed
  // paths yet is still named in the remark, so the remark draws on the full set of matches and not
  // on the shortened list.
  q.tree.write("exe");
  auto many = messages(q.run(lint_binaries_by_extension));
  ASSERT_EQ(many.size(), 1u);
  EXPECT_THAT(many[0], StartsWith("BINARY_IN_REPO: 13 binary/archive/installer file(s)"));
  EXPECT_THAT(many[0], HasSubstr("b/f19.ZIP\n    The tarball"));  // ten listed: f10 to f19
  EXPECT_THAT(many[0], ::testing::Not(HasSubstr("b/f20.ZIP")));
  EXPECT_THAT(many[0], HasSubstr("installers or platform packages (exe)"));
  Package none;
  none.tree.write("model.glb");
  // Only the last extension decides: this one is a .txt in spite of the .tar.gz inside its name.
  none.tree.write("a.tar.gz.txt");
  EXPECT_THAT(none.run(lint_binaries_by_extension), IsEmpty());
}

TEST(ExecutablesByContent, SignaturesOfTheFirstBytes) {
  EXPECT_EQ(executable_signature("MZ")->label, "Windows PE/.exe");
  EXPECT_EQ(executable_signature("M"), std::nullopt);
  // The literal is split after \x7f because a hex escape swallows each hex digit that follows, and
  // E is one. The explicit length hands over exactly the four bytes.
  EXPECT_EQ(executable_signature(std::string_view("\x7f" "ELF", 4))->platform, "linux");
  EXPECT_EQ(executable_signature(std::string_view("\xcf\xfa\xed\xfe", 4))->platform, "macos");
  // Three bytes of a four-byte signature are not enough; a short head gives no match instead of a
  // guess.
  EXPECT_EQ(executable_signature(std::string_view("\xfe\xed\xfa", 3)), std::nullopt);
  Package p;
  // Plain text under a script name, but its first two bytes are MZ. The content check looks at
  // neither the extension nor the rest of the file, so this is reported.
  p.tree.write("run.sh", "MZ: not really\n");
  p.tree.write("one", "M");
  p.tree.write("tool", std::string("\x7f" "ELF\x02\x01", 6));
  auto issues = messages(p.run(lint_executables_by_content));
  // The file "one" holds a single byte, too short for a signature, so only run.sh and tool remain,
  // in path order.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0],
            "PKG_VS_RELEASE: run.sh is a Windows PE/.exe binary sitting in the install tarball. The tarball is only "
            "the install payload (manifest + install scripts + skills); every downloadable binary -- "
            "Windows/macOS/Linux -- and every installer is a RELEASE asset, not tarball content. Ship it with "
            "`zorv-wiki release upload <owner>/<slug> <version> run.sh --platform windows` (VERSION is its own "
            "positional, never <ref>@<ver>).");
  EXPECT_THAT(issues[1], HasSubstr("tool is a Linux ELF binary"));
}

TEST(ExecutablesByContent, AFileOverTheReadLimitStillShowsItsHead) {
  Package p;
  auto full = p.tree.write("big.bin", "MZ");
  // Growing the file with truncate leaves the first two bytes in place and fills the rest with
  // zeros, so it passes the read limit by 10 bytes without that much data being written.
  ASSERT_EQ(::truncate(full.c_str(), static_cast<off_t>(kLintReadLimit) + 10), 0);
  EXPECT_THAT(messages(p.run(lint_executables_by_content)), ElementsAre(HasSubstr("big.bin is a Windows PE/.exe")));
}

TEST(ImportedModules, PythonAndJavaScriptCollection) {
  // Names from "from" lines come before names from "import" lines, whatever their order in the
  // text. Dotted names are cut to the first part, so numpy.linalg gives numpy. An import after a
  // semicolon, the run-together "importx" and the non-ASCII name give nothing.
  EXPECT_THAT(imported_modules("a.py",
                               "import numpy.linalg\nfrom os.path import join\n  import   yaml\nx = 1; import no\n"
                               "from pkg import(a)\nfrom bad importx\nimport a import b\nimport ünï\n"),
              ElementsAre("os", "pkg", "numpy", "yaml", "a"));
  // A scoped name keeps two parts and a plain one keeps the first, so lodash/fp gives lodash.
  // Relative, absolute and node: paths are dropped, and so are '@bare' and '@scope/', which lack
  // one half of a scoped name.
  EXPECT_THAT(imported_modules("src/App.TSX",
                               "import x from '@scope/pkg/sub';\nconst r = require(\"./rel\");\n"
                               "import fs from 'node:fs';\nimport 'lodash/fp';\nimport('@bare');\n"
                               "import y from '@scope/';\nimport z from \"/abs\";\n"),
              ElementsAre("@scope/pkg", "lodash"));
  EXPECT_THAT(imported_modules("notes.txt", "import numpy\n"), IsEmpty());
}

TEST(UndeclaredImports, DeclaredBuiltinAndDuplicates) {
  Package p;
  p.tree.write("a.py", "import numpy.linalg\nfrom os.path import join\nimport Requests\nimport x\n");
  // 'requests' repeats the Requests of a.py in another case, so it is counted once, under the
  // spelling met first. numpy is covered by zorv/NumPy: the owner is dropped and case is ignored.
  p.tree.write("b.js", "import a from '@acme/widget/sub';\nimport r from 'requests';\nimport l from 'left-pad';\n");
  // The import line adds 18 bytes to 1 MiB of filler, and hugemodule is not reported. The next
  // file holds a byte that is not valid UTF-8, and its import is not reported either.
  p.tree.write("big.py", "import hugemodule\n" + std::string(1'048'576, '#'));
  p.tree.write("latin1.py", "import latinmodule\n# \xe9\n");
  EXPECT_THAT(messages(p.run(lint_undeclared_imports, R"({"dependencies":{"zorv/NumPy":"^1"}})")),
              ElementsAre("DEPS_UNDECLARED: 3 imported module(s) are not declared in dependencies: @acme/widget, "
                          "Requests, left-pad. Declare each as an owner-qualified dependency (<owner>/<slug>) or remove "
                          "the import. (Relative paths and built-ins are ignored; globally-provided modules may be "
                          "false positives.)"));
  // Dev, peer and optional maps count as declarations too. zorv/widget covers @acme/widget because
  // only the last part of each name is compared.
  EXPECT_THAT(p.run(lint_undeclared_imports, R"({"devDependencies":{"requests":"1"},"peerDependencies":{"zorv/widget":"1","left-pad":"1"},"optionalDependencies":{"numpy":"1"}})"),
              IsEmpty());
}

TEST(ShippedFileScan, EachFileIsOpenedOnce) {
  Package p;
  p.tree.write("a.py", "import numpy\n");
  p.tree.write("b.exe", "MZ");
  p.tree.write("c.txt", "plain");
  // Opening a FIFO for reading blocks until a writer appears, so the scan must pass it over. It is
  // therefore not among the three files counted below.
  p.tree.fifo("d.fifo");
  Manifest m = manifest_of("{}");
  // One context serves all five lints, because the counter belongs to the content scan that the
  // context holds. With separate contexts the count would say nothing about sharing.
  LintContext ctx(p.tree.root(), m, p.settings);
  lint_executables_by_content(ctx);
  lint_undeclared_imports(ctx);
  lint_secrets(ctx);
  lint_private_hosts(ctx);
  lint_noncanonical_hosts(ctx);
  EXPECT_EQ(ctx.content().files_opened, 3u);
}

TEST(LicenceFile, OpenSourceNeedsALicence) {
  Package p;
  const std::string kWarning =
      "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but there is no LICENSE file in the package. Add a LICENSE "
      "so the terms are explicit, or drop the open-source tag.";
  // Near misses: a directory called LICENSES and a file whose name merely starts with "licens" do
  // not count as a licence file.
  p.tree.write("LICENSES/x.txt");
  p.tree.write("licensing.md");
  EXPECT_THAT(messages(p.run(lint_licence_file, R"({"tags":[" Open-Source "]})")), ElementsAre(kWarning));
  // A proprietary tag beside open-source silences the warning, even though this package still has
  // no licence file.
  EXPECT_THAT(p.run(lint_licence_file, R"({"tags":["open-source","proprietary"]})"), IsEmpty());
  EXPECT_THAT(p.run(lint_licence_file, R"({"tags":["cli"]})"), IsEmpty());
  for (const char* name : {"LICENSE.md", "Licence", "COPYING"}) {
    Package q;
    q.tree.write(name);
    EXPECT_THAT(q.run(lint_licence_file, R"({"tags":["oss"]})"), IsEmpty()) << name;
  }
}

TEST(StalePageJson, BehindEqualAhead) {
  Package p;
  // Each call overwrites page.json in the same package, while the version being published stays at
  // 1.10.0.
  auto run = [&](std::string_view page_version) {
    p.tree.write("page.json", std::string(R"({"version":")") + std::string(page_version) + "\"}");
    return messages(p.run(lint_stale_page_json, R"({"version":"1.10.0"})"));
  };
  // Versions compare number by number: 9 is below 10, so 1.9.3 is behind 1.10.0. Compared as text,
  // 1.9.3 would sort after it and the warning would be lost.
  EXPECT_THAT(run("1.9.3"),
              ElementsAre("PAGE_JSON_IGNORED: page.json is pinned behind this publish (it says 1.9.3, you are "
                          "publishing 1.10.0), the fingerprint of staging from a downloaded tarball. It ships stale "
                          "page metadata as current and can resurrect content you already cleaned from the live page. "
                          "Regenerate or update it; do NOT just delete it if it carries your discovery fields."));
  EXPECT_THAT(run("1.10.0"), IsEmpty());
  EXPECT_THAT(run("2.0.0"), IsEmpty());
  // Broken JSON, and below it a version that is a number and not a string, leave nothing to
  // compare, so the lint stays quiet.
  p.tree.write("page.json", "{nope");
  EXPECT_THAT(p.run(lint_stale_page_json, R"({"version":"1.10.0"})"), IsEmpty());
  p.tree.write("page.json", R"({"version":1})");
  EXPECT_THAT(p.run(lint_stale_page_json, R"({"version":"1.10.0"})"), IsEmpty());
}

}  // namespace
}  // namespace zw::lint_test
