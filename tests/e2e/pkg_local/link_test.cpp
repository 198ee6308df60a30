// `pkg link` and `pkg unlink` end to end: the store folder and its record, the refusals that
// leave the store as it was, and what every checkout keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/pkg_local_fixture.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;

// Adds checkouts to link to and ways to look at the store. The helpers read the disk anew on each
// call, so a test can compare what stood before a command with what stands after it.
struct PkgLinkE2E : test::PkgLocalE2E {
  // A checkout under <home>/src with a manifest (when given) and one file of its own.
  fs::path checkout(const std::string& name, const std::string& manifest = "") const {
    // main.c lets later checks see that a checkout still has its content. It is written first
    // because canonical needs a folder that exists. The canonical path is returned because the
    // store's link holds the resolved path, and a temporary folder reached through a link would
    // otherwise compare unequal.
    const fs::path dir = home.path() / "src" / name;
    home.write(dir / "main.c", "int main(void) { return 0; }\n");
    if (!manifest.empty()) home.write(dir / "package.json", manifest);
    return fs::canonical(dir);
  }
  std::string index_text() const { return test::read_file(store() / ".installed.json").value_or("<none>"); }
  Json index() const { return test::parse_json(index_text()); }
  // The whole store, entries and record bytes, to compare before and after a refusal.
  std::string snapshot() const {
    // Covers the names in the store and the bytes of the index, but not the content of other
    // files. A folder swapped for a link would show, since only the folder is listed with a slash.
    std::string out;
    for (const std::string& e : test::tree(store())) out += e + "\n";
    return out + index_text();
  }
};

// Follows a link from the command line to the disk, the index and the result, then varies the
// checkout: another slug, no manifest, and no --path.
TEST_F(PkgLinkE2E, LinksTheStoreFolderToTheCheckoutAndRecordsIt) {
  // The manifest's version differs from the one in the command on purpose: 1.3.0-dev must be
  // recorded, and the 1.2.0 after the @ must not appear.
  const fs::path demo = checkout("demo", R"({"slug": "demo-tool", "version": "1.3.0-dev"})");
  // The source is relative to the work folder the command runs in, which stands beside src. The
  // stored link must be absolute, since a relative one would be resolved from the link's own
  // folder in the store.
  CliResult r = run({"pkg", "link", "acme/demo-tool@1.2.0", "--path", "../src/demo", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const fs::path target = store() / "acme" / "demo-tool";
  ASSERT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(fs::read_symlink(target), demo);
  // Compared as dumped text, so the order of the keys is part of the expectation, and "linked"
  // must be a real true and not a string.
  EXPECT_EQ(index().dump(),
            R"({"acme/demo-tool":{"version":"1.3.0-dev","owner":"acme","slug":"demo-tool","linked":true}})");
  const Json env = test::parse_json(r.out);
  Json data = Json::object();
  data["linked"] = "acme/demo-tool";
  data["target"] = target.string();
  data["source"] = demo.string();
  data["version"] = "1.3.0-dev";
  EXPECT_EQ(env["data"].dump(), data.dump());
  // The hint that no check covers the code appears on each successful link looked at here, even
  // one with no other cause for a warning.
  ASSERT_EQ(env["hints"].size(), 1u) << r;
  EXPECT_EQ(env["hints"][0]["code"], "UNVERIFIED_CODE");
  EXPECT_EQ(env["hints"][0]["level"], "warn");
  EXPECT_EQ(env["hints"][0]["message"], "acme/demo-tool is now served from the local checkout " + demo.string() +
                                            "; no signature or digest check covers its code");

  // Another declared slug warns first and links all the same; no manifest, no warning and no version.
  const fs::path other = checkout("other", R"({"slug": "something-else"})");
  CliResult mismatch = run({"pkg", "link", "acme/tool", "--path", other.string(), "--json"});
  ASSERT_EQ(mismatch.status, 0) << mismatch;
  Json m = test::parse_json(mismatch.out);
  // The order matters: the mismatch comes before the general warning. Only the slug part of
  // acme/tool is compared with the manifest's slug.
  ASSERT_EQ(m["hints"].size(), 2u) << mismatch;
  EXPECT_EQ(m["hints"][0]["code"], "LINK_SLUG_MISMATCH");
  EXPECT_EQ(m["hints"][0]["level"], "warn");
  EXPECT_EQ(m["hints"][0]["message"], "the checkout declares slug 'something-else', but you are linking it as 'tool'");
  EXPECT_EQ(m["hints"][1]["code"], "UNVERIFIED_CODE");
  // This manifest declares no version, so the result says null; the version in the command line is
  // no substitute for it.
  EXPECT_EQ(m["data"]["version"], nullptr);
  EXPECT_EQ(fs::read_symlink(store() / "acme" / "tool"), other);

  const fs::path bare = checkout("bare");
  // With no --path the current folder is the source. A name without an owner goes straight under
  // the store root and is keyed by the slug alone.
  CliResult plain = runner().cwd(bare).run({"pkg", "link", "solo", "--json"});
  ASSERT_EQ(plain.status, 0) << plain;
  Json p = test::parse_json(plain.out);
  ASSERT_EQ(p["hints"].size(), 1u) << plain;
  EXPECT_EQ(p["hints"][0]["code"], "UNVERIFIED_CODE");
  EXPECT_EQ(fs::read_symlink(store() / "solo"), bare);
  // The two missing values are recorded differently: the owner is written as null, while the
  // version key is left out.
  EXPECT_EQ(index()["solo"].dump(), R"({"owner":null,"slug":"solo","linked":true})");

  // Links a name that is already linked to the same checkout, which must succeed again, this time
  // in the form for people.
  CliResult human = run({"pkg", "link", "acme/demo-tool", "--path", "../src/demo"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_NE(human.out.find("\"linked\": \"acme/demo-tool\""), std::string::npos) << human;
  EXPECT_NE(human.err.find("no signature or digest check covers its code"), std::string::npos) << human;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// The source is checked before the store is opened, so a mistyped path must not leave an empty
// store behind.
TEST_F(PkgLinkE2E, ABadSourceIsRefusedBeforeTheStoreExists) {
  home.write(work() / "file.txt", "x");
  CliResult file = run({"pkg", "link", "acme/tool", "--path", "file.txt"});
  EXPECT_EQ(file.status, 1) << file;
  // A source that exists is named by its resolved path. One that is missing cannot be resolved, so
  // the message below repeats it as typed.
  EXPECT_NE(file.err.find("link source " + fs::canonical(work() / "file.txt").string() + " is not a directory"),
            std::string::npos)
      << file;
  CliResult missing = run({"pkg", "link", "acme/tool", "--path", "nope"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("resolving link source nope: No such file or directory"), std::string::npos) << missing;
  EXPECT_FALSE(fs::exists(store()));
}

// A link may be replaced by another link, but a folder that was really installed may not. In both
// cases the checkouts must keep their files.
TEST_F(PkgLinkE2E, ReplacingALinkOrAnInstalledFolderKeepsEveryCheckout) {
  const fs::path first = checkout("first");
  const fs::path second = checkout("second");
  ASSERT_EQ(run({"pkg", "link", "acme/tool", "--path", first.string()}).status, 0);
  // No unlink is needed in between. Replacing must remove the link itself; following it would
  // delete the first checkout's files, which the tree check below would show.
  CliResult again = run({"pkg", "link", "acme/tool", "--path", second.string()});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(fs::read_symlink(store() / "acme" / "tool"), second);
  EXPECT_EQ(test::tree(first), (std::vector<std::string>{"main.c"}));

  // An installed package is not linked over: its record (files placed, skills, allow rules) would
  // be orphaned. The refusal names the way out and changes nothing.
  home.write(store() / "acme" / "pkg" / "bin" / "run", "#!/bin/sh\n");
  // "linked" is the string "no" here, so the record must count as installed and not as linked. The
  // spaces after the colons are deliberate too: an index that was read and written back would lose
  // them and fail the byte comparison.
  const std::string installed_index =
      R"({"acme/pkg": {"version": "1.0.0", "owner": "acme", "slug": "pkg", "linked": "no", "type": "app"},)"
      R"( "acme/tool": {"owner": "acme", "slug": "tool", "linked": true}})";
  home.write(store() / ".installed.json", installed_index);
  const std::string before = snapshot();
  CliResult installed = run({"pkg", "link", "acme/pkg", "--path", second.string()});
  EXPECT_EQ(installed.status, 1) << installed;
  EXPECT_EQ(installed.out, "") << installed;
  EXPECT_NE(installed.err.find("acme/pkg is installed; uninstall it first (zorv-wiki pkg uninstall acme/pkg), then "
                               "link the checkout. Nothing was changed"),
            std::string::npos)
      << installed;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(index_text(), installed_index);
  EXPECT_EQ(test::tree(second), (std::vector<std::string>{"main.c"}));

  // A record that is not an object is replaced in place.
  home.write(store() / ".installed.json", R"({"a": 1, "acme/tool": "junk", "z": 2})");
  // Neighbouring values that are no records either are kept, and the replaced key stays between
  // them. The checkout has no manifest, so the new record has no version.
  ASSERT_EQ(run({"pkg", "link", "acme/tool", "--path", first.string()}).status, 0);
  EXPECT_EQ(index().dump(), R"({"a":1,"acme/tool":{"owner":"acme","slug":"tool","linked":true},"z":2})");
}

// Goes from bad names to bad places. The name cases need a store that does not exist yet, so they
// come first; later blocks build the state they need and take a new snapshot before the command.
TEST_F(PkgLinkE2E, RefusalsLeaveTheStoreAsItWas) {
  const fs::path src = checkout("src-a");
  struct Case {
    std::string name;
    std::string message;
  };
  // The name is split at its first slash: "../x" gives the owner ".." and "acme/a/b" gives the
  // slug "a/b". A leading dot is refused as well, with or without an owner.
  const Case names[] = {
      {"../x", "unsafe owner name '..' from the command line; nothing was changed"},
      {"acme/a/b", "unsafe slug name 'a/b' from the command line; nothing was changed"},
      {".cache", "unsafe slug name '.cache' from the command line; nothing was changed"},
      {"acme/.cache", "unsafe slug name '.cache' from the command line; nothing was changed"},
  };
  // Both verbs must refuse with the same words, and neither may create the store on its way to the
  // refusal.
  for (const Case& c : names) {
    CliResult r = run({"pkg", "link", c.name, "--path", src.string()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    EXPECT_FALSE(fs::exists(store())) << c.name;
    CliResult u = run({"pkg", "unlink", c.name});
    EXPECT_EQ(u.status, 1) << u;
    EXPECT_NE(u.err.find(c.message), std::string::npos) << u;
    EXPECT_FALSE(fs::exists(store())) << c.name;
  }

  // An owner's folder with installed packages is not a package folder.
  home.write(store() / "acme" / "tool" / "index.js", "1");
  home.write(store() / ".installed.json", R"({"acme/tool": {"version": "1.0.0"}})");
  std::string before = snapshot();
  // Without an owner, "acme" means the folder directly under the store, which is where acme/tool
  // is installed. Putting a link there would hide that package.
  CliResult owner = run({"pkg", "link", "acme", "--path", src.string()});
  EXPECT_EQ(owner.status, 1) << owner;
  EXPECT_NE(owner.err.find((store() / "acme").string() + " holds installed packages of 'acme'; nothing was changed"),
            std::string::npos)
      << owner;
  EXPECT_EQ(snapshot(), before);

  // The source is the folder the link would replace, or lies inside it.
  for (const fs::path& inside : {store() / "acme" / "tool", store() / "acme" / "tool" / "sub"}) {
    // The first path exists already and the second adds "sub", so the snapshot has to be taken
    // after this line or the test's own new folder would count as a change.
    fs::create_directories(inside);
    before = snapshot();
    CliResult self = run({"pkg", "link", "acme/tool", "--path", inside.string()});
    EXPECT_EQ(self.status, 1) << self;
    EXPECT_NE(self.err.find("link source " + fs::canonical(inside).string() + " is inside " +
                            (store() / "acme" / "tool").string() + ", which the link would replace; nothing was changed"),
              std::string::npos)
        << self;
    EXPECT_EQ(snapshot(), before);
  }

  // The source holds the place the link would take: the link would point at itself.
  fs::remove_all(store());
  // The owner's folder has to exist because it is one of the two sources, but the package folder
  // must not, as it is the place the link would take.
  fs::create_directories(store() / "acme");
  for (const fs::path& holder : {store(), store() / "acme"}) {
    before = snapshot();
    CliResult loop = run({"pkg", "link", "acme/tool", "--path", holder.string()});
    EXPECT_EQ(loop.status, 1) << loop;
    EXPECT_NE(loop.err.find("link source " + fs::canonical(holder).string() + " holds " +
                            (store() / "acme" / "tool").string() + ", which the link would become; nothing was changed"),
              std::string::npos)
        << loop;
    EXPECT_EQ(snapshot(), before);
    // symlink_status looks at the entry itself. A plain exists follows links and could report a
    // broken or looping one as absent, hiding just what this check is for.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "acme" / "tool")));
  }

  // After a bare owner name was linked, the owner's folder is a link out of the store.
  fs::remove_all(store());
  const fs::path owner_checkout = checkout("owner-checkout");
  // The store's beta is now a link into the checkout. Linking beta/tool would therefore create its
  // entry inside the user's own files, which the tree check on that checkout rules out.
  ASSERT_EQ(run({"pkg", "link", "beta", "--path", owner_checkout.string()}).status, 0);
  before = snapshot();
  CliResult through = run({"pkg", "link", "beta/tool", "--path", src.string()});
  EXPECT_EQ(through.status, 1) << through;
  EXPECT_NE(through.err.find((store() / "beta").string() +
                             " is a symbolic link, not a folder of the store; nothing was changed"),
            std::string::npos)
      << through;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(test::tree(owner_checkout), (std::vector<std::string>{"main.c"}));
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Removes a real link with its record, then tries the two halves apart: a folder without a record
// is refused, and a record without a link is cleaned up.
TEST_F(PkgLinkE2E, UnlinkRemovesTheLinkAndItsRecord) {
  const fs::path src = checkout("src");
  ASSERT_EQ(run({"pkg", "link", "acme/tool", "--path", src.string()}).status, 0);
  // Two more records are added behind acme/tool so that the removal has others to keep and their
  // order can be seen.
  Json idx = index();
  idx["mid/x"] = Json::object({{"version", "1.0.0"}});
  idx["zeta/last"] = Json::object({{"version", "2.0.0"}});
  home.write(store() / ".installed.json", idx.dump());

  // The version after the @ is dropped: neither the key that is looked up nor the name in the
  // result has it.
  CliResult r = run({"pkg", "unlink", "acme/tool@3", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "acme" / "tool")));
  EXPECT_EQ(test::tree(src), (std::vector<std::string>{"main.c"}));
  // Removal puts the last record in the gap instead of moving the rest up: tool, mid/x, zeta/last
  // becomes zeta/last, mid/x. Taking out the first key keeps all the others but not their order.
  EXPECT_EQ(index().dump(), R"({"zeta/last":{"version":"2.0.0"},"mid/x":{"version":"1.0.0"}})");
  const Json env = test::parse_json(r.out);
  EXPECT_EQ(env["data"].dump(), R"({"unlinked":"acme/tool","removed_link":true})");
  ASSERT_EQ(env["hints"].size(), 1u) << r;
  EXPECT_EQ(env["hints"][0]["code"], "UNLINKED");
  EXPECT_EQ(env["hints"][0]["level"], "info");
  EXPECT_EQ(env["hints"][0]["message"], "acme/tool is no longer linked to a local checkout");
  EXPECT_EQ(env["hints"][0]["action"], "reinstall the published version if you need it");
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki pkg install acme/tool");

  // A real folder without a record is no link.
  home.write(store() / "acme" / "real" / "f", "x");
  CliResult real = run({"pkg", "unlink", "acme/real"});
  EXPECT_EQ(real.status, 1) << real;
  EXPECT_NE(real.err.find("acme/real is not linked"), std::string::npos) << real;
  EXPECT_EQ(test::read_file(store() / "acme" / "real" / "f"), "x");

  // A record left alone after the link was deleted by hand.
  home.write(store() / ".installed.json", R"({"acme/gone": {"linked": true}, "b": {}})");
  // The record alone is enough for success. removed_link is false because there was no link on
  // disk to delete.
  CliResult gone = run({"pkg", "unlink", "acme/gone", "--json"});
  ASSERT_EQ(gone.status, 0) << gone;
  EXPECT_EQ(test::parse_json(gone.out)["data"].dump(), R"({"unlinked":"acme/gone","removed_link":false})");
  // The index is written indented by two spaces and without a final newline, and a record that is
  // an empty object is kept.
  EXPECT_EQ(index_text(), "{\n  \"b\": {}\n}");
}

// unlink must not search for a name that nearly fits, nor go through a linked owner folder to find
// one.
TEST_F(PkgLinkE2E, UnlinkLooksOnlyWhereTheNamePoints) {
  const fs::path src = checkout("src");
  ASSERT_EQ(run({"pkg", "link", "acme/tool", "--path", src.string()}).status, 0);
  // A bare slug means <store>/<slug> and the key <slug>: acme/tool stays.
  CliResult bare = run({"pkg", "unlink", "tool"});
  EXPECT_EQ(bare.status, 1) << bare;
  EXPECT_NE(bare.err.find("tool is not linked"), std::string::npos) << bare;
  EXPECT_TRUE(fs::is_symlink(store() / "acme" / "tool"));
  EXPECT_TRUE(index()["acme/tool"]["linked"].get<bool>());

  // Behind a linked owner folder nothing of the store stands: a link in the checkout stays.
  const fs::path owner_checkout = checkout("owner");
  // Seen through the store, beta/pkg would look like a link in the right place. It belongs to the
  // checkout, though, so unlink must not remove it.
  fs::create_symlink(src, owner_checkout / "pkg");
  ASSERT_EQ(run({"pkg", "link", "beta", "--path", owner_checkout.string()}).status, 0);
  CliResult through = run({"pkg", "unlink", "beta/pkg"});
  EXPECT_EQ(through.status, 1) << through;
  EXPECT_NE(through.err.find("beta/pkg is not linked"), std::string::npos) << through;
  EXPECT_TRUE(fs::is_symlink(owner_checkout / "pkg"));
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Uses the dynamic loader's own trace to show that these three verbs start without the network,
// cryptography, archive and Unicode libraries.
TEST_F(PkgLinkE2E, LocalVerbsLoadNoHeavyLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(ZORV_SANITIZED_BUILD)
  // The skip returns from the test at once, so nothing below runs in such a build.
  GTEST_SKIP() << "sanitizer builds link the program dynamically";
#endif
  const fs::path src = checkout("src");
  // The order counts: unlink needs the link that the run before it made.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"pkg", "init", "lean-tool"},
        std::vector<std::string>{"pkg", "link", "acme/tool", "--path", src.string()},
        std::vector<std::string>{"pkg", "unlink", "acme/tool"}}) {
    // With LD_DEBUG=files the loader writes the libraries it handles to standard error, mixed with
    // the command's own messages.
    CliResult r = runner().env("LD_DEBUG", "files").run(line);
    EXPECT_EQ(r.status, 0) << r;
    // Guards against an empty success: if the loader wrote no trace, none of the names below would
    // be found and the test would pass without having checked anything. The C library must appear
    // first.
    ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << "no loader trace:\n" << r.err;
    std::istringstream trace(r.err);
    // Searching line by line makes a failure print just the trace line that names the library,
    // together with the verb, instead of the whole trace.
    for (std::string l; std::getline(trace, l);)
      for (const char* lib : {"file=libcurl", "file=libssl", "file=libcrypto", "file=libarchive", "file=libicu"})
        EXPECT_EQ(l.find(lib), std::string::npos) << line[1] << ": " << l;
  }
}

}  // namespace
}  // namespace zw
