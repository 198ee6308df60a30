/*
 * Checks the problem texts that manifest validation returns, comparing the whole list each time,
 * so a changed word, an extra text or a different order fails. Most cases start from a manifest
 * that passes, change a few keys through valid_with() and run it through validate() against a
 * temporary folder. That folder matters as much as the JSON: script and binary rules look for real
 * files there, so what a test writes before a call decides the result.
 */
#include "core/package/validation.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"

namespace zw {
namespace {

using test::TempDir;
using Texts = std::vector<std::string>;

// A manifest that passes every rule, with `patch` merged over it (null removes a key).
Json valid_with(const char* patch) {
  Json base = Json::parse(R"({"slug":"tool","version":"1.0.0","type":"board",
    "description":"A board package that does something useful","dependencies":{}})");
  // A JSON merge patch works key by key inside nested objects but replaces arrays and plain values
  // whole. A patch of {"dependencies":{"x":"1"}} therefore adds to the empty object, while
  // {"dependencies":[1]} takes its place.
  base.merge_patch(Json::parse(patch));
  return base;
}

Texts validate(const Json& value, const std::filesystem::path& dir) {
  return validate_manifest(Manifest{"package.json", value}, dir);
}

TEST(ValidateManifest, EmptyObjectAndNonObjectGiveTheFiveRequiredTexts) {
  TempDir dir;
  const Texts five = {"slug is required", "version is required", "type is required", "description is required",
                      "dependencies is required (use {} if none)"};
  EXPECT_EQ(validate(Json::object(), dir.path()), five);
  // An array has no keys to read, so it reports the same texts as an empty object instead of a
  // separate error about its type.
  EXPECT_EQ(validate(Json::array({1, 2}), dir.path()), five);
  EXPECT_EQ(validate(valid_with("{}"), dir.path()), Texts{});
}

TEST(ValidateManifest, RuleTable) {
  // The folder stays empty for the whole table. That is why the "app" and "skill" rows also expect
  // the missing script files.
  TempDir dir;
  struct Case {
    const char* patch;
    Texts want;
  };
  // One value can break several rules. "  TBD  " trims to three characters, so it is both too
  // short and a placeholder. A dependency key needs a non-empty owner and a non-empty name:
  // "acme/tool/extra" passes, "/tool/" has an empty owner, and "/" has nothing to suggest, so its
  // text falls back to <slug>. For platforms, "freebsd" fails twice, for the key and for its
  // string value, but "Linux" fails once because {} is a proper map.
  const Case cases[] = {
      {R"({"slug":1,"version":false,"type":null})", {"slug is required", "version is required", "type is required"}},
      {R"({"description":5})", {"description must be a string"}},
      {R"({"description":" \u3000\t "})", {"description is required (must be non-empty)"}},
      {R"({"description":"  TBD  "})",
       {"description must be at least 20 characters", "description must be meaningful (not \"TBD\")"}},
      {R"({"description":"Initial Commit"})",
       {"description must be at least 20 characters", "description must be meaningful (not \"Initial Commit\")"}},
      // Twenty two-byte letters are twenty characters; nineteen are too few.
      {R"({"description":"éééééééééééééééééééé"})", {}},
      {R"({"description":"ééééééééééééééééééé"})", {"description must be at least 20 characters"}},
      {R"({"dependencies":[1]})", {}},
      {R"({"devDependencies":{"tool":"^1"}})",
       {"devDependencies key 'tool' must be owner-qualified as <owner>/tool (slugs are per-owner; a bare ref is "
        "ambiguous)"}},
      {R"({"dependencies":{"acme/tool":"1","acme/tool/extra":"1","/tool/":"1","acme/":"1","/":"1"},
           "peerDependencies":"ignored","optionalDependencies":{"x":"1"}})",
       {"dependencies key '/tool/' must be owner-qualified as <owner>/tool (slugs are per-owner; a bare ref is "
        "ambiguous)",
        "dependencies key 'acme/' must be owner-qualified as <owner>/acme (slugs are per-owner; a bare ref is "
        "ambiguous)",
        "dependencies key '/' must be owner-qualified as <owner>/<slug> (slugs are per-owner; a bare ref is "
        "ambiguous)",
        "optionalDependencies key 'x' must be owner-qualified as <owner>/x (slugs are per-owner; a bare ref is "
        "ambiguous)"}},
      {R"({"platformDependencies":[]})",
       {"platformDependencies must be an object keyed by platform (windows|macos|linux|any)"}},
      {R"({"platformDependencies":{"freebsd":"x","Linux":{},"linux":{"acme/a":"1","b":"1"}}})",
       {"platformDependencies key 'freebsd' is not a platform the registry resolves for (windows|macos|linux|any)",
        "platformDependencies.freebsd must be a map of <owner>/<slug> to a version range",
        "platformDependencies key 'Linux' is not a platform the registry resolves for (windows|macos|linux|any)",
        "platformDependencies.linux key 'b' must be owner-qualified as <owner>/b (slugs are per-owner; a bare ref "
        "is ambiguous)"}},
      // Script rules are for "app" and "skill" exactly.
      {R"({"type":"App"})", {}},
      {R"({"type":"app"})",
       {"scripts.install must be \"./install.sh\"", "scripts.uninstall must be \"./uninstall.sh\"",
        "install.sh missing from project root", "uninstall.sh missing from project root"}},
      {R"({"type":"skill","scripts":{"install":"install.sh","uninstall":"./uninstall.sh"}})",
       {"scripts.install must be \"./install.sh\"", "install.sh missing from project root",
        "uninstall.sh missing from project root"}},
  };
  // The patch is printed on failure because it is what tells one row from another.
  for (const auto& c : cases) EXPECT_EQ(validate(valid_with(c.patch), dir.path()), c.want) << c.patch;
}

TEST(ValidateManifest, AllRulesTogetherKeepTheirOrder) {
  TempDir dir;
  // Parsed directly and not through valid_with(), so that slug and version are really absent. The
  // keys stand in a different order from the expected texts: "type" comes first here, yet the slug
  // text leads, because the rules set the order.
  Json m = Json::parse(R"({"type":"app","description":"wip","dependencies":{"a":"1"},
    "platformDependencies":"linux","install":{"binary_path":"bin/x"}})");
  EXPECT_EQ(validate(m, dir.path()),
            (Texts{"slug is required", "version is required", "description must be at least 20 characters",
                   "description must be meaningful (not \"wip\")",
                   "dependencies key 'a' must be owner-qualified as <owner>/a (slugs are per-owner; a bare ref is "
                   "ambiguous)",
                   "platformDependencies must be an object keyed by platform (windows|macos|linux|any)",
                   "scripts.install must be \"./install.sh\"", "scripts.uninstall must be \"./uninstall.sh\"",
                   "install.sh missing from project root", "uninstall.sh missing from project root",
                   "install.binary_path \"bin/x\" is declared but not in the package: ship the binary (or fix the "
                   "path)"}));
}

TEST(ValidateManifest, BinaryPathMustBeShipped) {
  TempDir dir;
  // With both scripts on disk and named correctly in the manifest, the binary path is the one rule
  // left that can fail.
  dir.write("install.sh", "#!/bin/sh\n");
  dir.write("uninstall.sh", "#!/bin/sh\n");
  const char* scripts = R"({"type":"skill","scripts":{"install":"./install.sh","uninstall":"./uninstall.sh"},
    "install":{"binary_path":"./bin/tool"}})";
  const Texts missing = {
      "install.binary_path \"./bin/tool\" is declared but not in the package: ship the binary (or fix the path)"};
  // This has to run before bin/tool is written below. The same manifest is then validated again,
  // so the file alone accounts for the change from one text to none.
  EXPECT_EQ(validate(valid_with(scripts), dir.path()), missing);

  dir.write("bin/tool", "binary");
  EXPECT_EQ(validate(valid_with(scripts), dir.path()), Texts{});

  Json repeated = valid_with(scripts);
  // Repeated "./" prefixes still name bin/tool inside the folder, so the path is accepted.
  repeated["install"]["binary_path"] = "././bin/tool";
  EXPECT_EQ(validate(repeated, dir.path()), Texts{});

  // Outside the package folder is not in it, even where a file stands there.
  dir.write("outside-bin", "binary");
  // The nested folder is the package in the loop below, so it needs scripts of its own; the ones
  // written earlier now lie in its parent.
  dir.write("pkg/install.sh", "#!/bin/sh\n");
  dir.write("pkg/uninstall.sh", "#!/bin/sh\n");
  // A relative link target is resolved from the folder that holds the link, so this one leads from
  // pkg to the outside-bin file beside pkg. The link's own name lies in the package, but the file
  // it reaches does not, and that is what counts.
  std::filesystem::create_symlink("../outside-bin", dir.path() / "pkg" / "linked-bin");
  for (const char* outside : {"../outside-bin", "./../outside-bin", "linked-bin"}) {
    // A fresh manifest for each path keeps one case from leaking into the next.
    Json m = valid_with(scripts);
    m["install"]["binary_path"] = outside;
    EXPECT_EQ(validate(m, dir.path() / "pkg"),
              Texts{fmt::format("install.binary_path \"{}\" is declared but not in the package: ship the binary (or "
                                "fix the path)",
                                outside)})
        << outside;
  }

  // Absolute and home paths, and values that are not text, are not looked for.
  for (Json v : {Json("/usr/local/bin/none"), Json("~/bin/none"), Json(5)}) {
    Json m = valid_with(scripts);
    m["install"]["binary_path"] = v;
    // No such files were created, so an empty list shows that these values were passed over, not
    // found.
    EXPECT_EQ(validate(m, dir.path()), Texts{}) << v.dump();
  }
}

}  // namespace
}  // namespace zw
