// Store verbs stopped at every durable step: the records always parse, no final name holds a
// partial folder, and `pkg install` then the verb again end where a clean run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_driver.h"
#include "core/package/store.h"
#include "platform/temp.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/registry_key.h"
#include "unit/pkg_install/road_fixture.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::TarMember;
using test::crash::Family;
using test::crash::VerbCase;
using test::crash::World;

// A package version as the wiki serves it: its files (what a whole folder holds) and its entry.
struct Release {
  std::string name;  // owner/slug
  std::string version;
  // holds_whole compares a store folder with these, so they must stay exactly what the tarball was
  // made from.
  std::vector<TarMember> members;
  Json entry;
};

// The version is written into the manifest, the tool, the skill and the script, so a folder mixing
// files of 1.0.0 and 2.0.0 matches neither release. Type '5' is tar's mark for a directory.
std::vector<TarMember> p1_members(const std::string& v) {
  return {
      {"package.json", R"({"name":"acme/p1","slug":"p1","version":")" + v + R"(","bin":["p1tool"]})"},
      {"bin/", "", 0755, '5'},
      {"bin/p1tool", "#!/bin/sh\necho p1 " + v + "\n", 0755},
      {"skills/", "", 0755, '5'},
      {"skills/p1-check/", "", 0755, '5'},
      {"skills/p1-check/SKILL.md", "---\nname: p1-check\ndescription: checks p1 " + v + "\n---\nbody " + v + "\n"},
      {"install.sh", "echo " + v + " >> \"$HOME/p1-script-runs\"\n", 0755},
  };
}

// A package with no tool, skill or install script. Its two files under lib let a half-filled
// folder show: a.txt without b.txt matches no release.
std::vector<TarMember> p2_members(const std::string& v) {
  return {
      {"package.json", R"({"name":"acme/p2","slug":"p2","version":")" + v + R"("})"},
      {"lib/", "", 0755, '5'},
      {"lib/a.txt", "a " + v + "\n"},
      {"lib/b.txt", "b " + v + "\n"},
  };
}

// The shared wiki: the signing key, the tarballs and a resolver that answers an exact known
// version with it and anything else with the latest.
class StoreWiki {
 public:
  StoreWiki() {
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
    wiki.route("GET", "/api/signing-key",
               Reply::json(200, Json{{"key_id", "k1"}, {"public_key", key.public_b64()}}.dump()));
    // Order matters: pick() takes the release added last as the latest, so 2.0.0 must follow
    // 1.0.0.
    add("acme/p1", "1.0.0", p1_members("1.0.0"), true);
    add("acme/p1", "2.0.0", p1_members("2.0.0"), true);
    add("acme/p2", "1.0.0", p2_members("1.0.0"), false);
    // The handler keeps a pointer to this object, which store_wiki() never destroys. The releases
    // do not change after the constructor, so requests from parallel cases can read them without a
    // lock.
    wiki.route("POST", "/api/packages/resolve", [this](const test::Request& q) {
      const Json body = test::parse_json(q.body);
      Json resolved = Json::array();
      const Json* wanted = json::find(body, "packages");
      // The request maps package names to version specs. A spec that is not a string counts as
      // empty and so gets the latest, and a package pick() cannot answer is left out of the reply.
      if (wanted != nullptr && wanted->is_object())
        for (auto it = wanted->begin(); it != wanted->end(); ++it)
          if (const Release* r = pick(it.key(), it.value().is_string() ? it.value().get<std::string>() : ""))
            resolved.push_back(r->entry);
      return Reply::json(200, Json{{"resolved", resolved}}.dump());
    });
  }

  // For acme/p1, "1.0.0" finds that release, "3.0.0" gives null, and "^1.0.0" or an empty spec
  // gives 2.0.0: ranges are not evaluated. The pointer leads into the releases vector, so it holds
  // only while nothing is added.
  const Release* pick(const std::string& name, const std::string& spec) const {
    const Release* latest = nullptr;
    for (const Release& r : releases) {
      if (r.name != name) continue;
      if (r.version == spec) return &r;
      latest = &r;
    }
    // A spec is exact when it starts with a digit and has no range sign or space, so a word such
    // as "latest" is not exact and falls to the newest release.
    const bool exact = !spec.empty() && std::isdigit(static_cast<unsigned char>(spec[0])) &&
                       spec.find_first_of("^~<>=* ") == std::string::npos;
    return exact ? nullptr : latest;
  }
  // The releases of one package.
  std::vector<const Release*> of(const std::string& name) const {
    // An unknown package gives an empty list, which makes the whole-folder test in
    // check_after_stop fail.
    std::vector<const Release*> out;
    for (const Release& r : releases)
      if (r.name == name) out.push_back(&r);
    return out;
  }

  test::FakeWiki wiki;
  // Its public half is served at /api/signing-key and its private half signs the entries, so both
  // have to come from this one object.
  test::RegistryKey key;
  std::vector<Release> releases;

 private:
  // Packs the members, serves the tarball and records the matching entry. The owner is fixed as
  // acme, so the name has to start with "acme/".
  void add(const std::string& name, const std::string& version, std::vector<TarMember> members, bool script) {
    // One folder per process is enough because the constructor makes its add() calls one after
    // another, and each removes the folder when its tarball is read.
    const fs::path scratch = fs::temp_directory_path() / fmt::format("zorv-crash-tgz-{}", ::getpid());
    fs::create_directories(scratch);
    const std::string bytes = test::make_tgz(members, scratch);
    fs::remove_all(scratch);
    // The digest keeps its prefix here, unlike the bare one in the download tests, and the
    // signature below covers this same string.
    const std::string integrity = *sha256_hex(bytes);
    // "acme/p1" gives the slug "p1", and version 1.0.0 is then served at "/t/p1-1.0.0.tgz".
    const std::string slug = name.substr(name.find('/') + 1);
    const std::string path = fmt::format("/t/{}-{}.tgz", slug, version);
    wiki.route("GET", path, Reply::bytes(200, bytes, "application/gzip"));
    Json entry{{"name", name},
               {"owner", "acme"},
               {"slug", slug},
               {"version", version},
               {"type", "app"},
               {"tarball", path},
               {"integrity", integrity},
               {"signature", key.sign("acme", slug, version, integrity)},
               {"signing_key_id", "k1"},
               {"dependencies", Json::object()}};
    if (script) entry["scripts"] = Json{{"install", "./install.sh"}};
    // The members and the entry are moved away here, so this has to stay the last step that uses
    // them.
    releases.push_back(Release{name, version, std::move(members), std::move(entry)});
  }
};

StoreWiki& store_wiki() {
  // The first worker to arrive builds the wiki while the others wait, as the language guarantees
  // for a local static. It is never deleted, so Release pointers stay valid until the process
  // exits.
  static StoreWiki* w = new StoreWiki();
  return *w;
}

fs::path store_of(const World& w) { return w.home.path() / "store"; }
fs::path project_of(const World& w) { return w.home.path() / "proj"; }
// It lies beside the project folder, so "../checkout" from the program's working directory leads
// here.
fs::path checkout_of(const World& w) { return w.home.path() / "checkout"; }

bool is_staging(const std::string& name) { return is_store_staging_name(name); }

// A missing file and one that does not parse both give nullopt, so a caller that allows absence
// has to test for the file first.
std::optional<Json> json_file(const fs::path& p) {
  const std::optional<std::string> text = test::read_file(p);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Whether `dir` holds every file of the release, byte for byte.
bool holds_whole(const fs::path& dir, const Release& r) {
  // Looks only for the release's regular files: a missing or differing one fails, while extra
  // files and file modes go unnoticed.
  for (const TarMember& m : r.members) {
    if (m.type != '0') continue;
    if (test::read_file(dir / m.name) != m.content) return false;
  }
  return true;
}

// The store's package folders under their final names: key -> path (links included).
std::map<std::string, fs::path> final_folders(const World& w) {
  std::map<std::string, fs::path> out;
  std::error_code ec;
  for (const auto& owner : fs::directory_iterator(store_of(w), ec)) {
    const std::string o = owner.path().filename().string();
    // Dot names at the top of the store are its records and caches, not package owners.
    if (o.starts_with('.') || !owner.is_directory() || owner.is_symlink()) continue;
    for (const auto& e : fs::directory_iterator(owner.path(), ec)) {
      const std::string n = e.path().filename().string();
      out[o + "/" + n] = e.path();
    }
  }
  return out;
}

// Writes a tree as sorted lines: "path/" for a folder, "path -> target" for a link and "path =
// content" for a file. An absent root reads "(none)", while an empty one gives no text.
std::string tree_text(const fs::path& root) {
  std::string out;
  std::error_code ec;
  // The link's own status is asked, so a dangling link at the root still counts as present.
  if (!fs::exists(fs::symlink_status(root, ec))) return "(none)\n";
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), root);
    const std::string r = rel.string();
    // Temporaries are judged by the settings family (whether the next writer sweeps them).
    if (platform::is_temp_name(it->path().filename().string())) continue;
    // Skipping an entry does not stop the walk from going below it, but children of a cache or
    // damaged folder carry the same text in their relative path and are skipped too. The two
    // record files are compared by records_text, without their stamps.
    if (r.starts_with(".cache") || r == ".install.lock" || r == ".installed.json" || r == ".lock.json" ||
        r.find(".damaged-") != std::string::npos)
      continue;
    // Links are tested first because is_directory follows them and would list a linked checkout as
    // a plain folder.
    if (it->is_symlink()) {
      lines.push_back(r + " -> " + fs::read_symlink(it->path()).string());
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      lines.push_back(r + "/");
    } else {
      lines.push_back(r + " = " + test::read_file(it->path()).value_or("?"));
    }
  }
  // The file system returns entries in no fixed order, so two equal trees could otherwise give
  // different text.
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The records without their time stamps.
std::string records_text(const World& w) {
  // Only chosen fields are written, which is how the stamps drop out. A finished install of p1
  // would read "index acme/p1 1.0.0 linked=false pending=false skills=p1-check"; a missing record
  // file adds nothing.
  std::string out;
  if (auto index = json_file(store_of(w) / ".installed.json"); index && index->is_object()) {
    for (auto it = index->begin(); it != index->end(); ++it) {
      std::vector<std::string> skills = json::string_elements(json::find(it.value(), "delivered_skills"));
      std::sort(skills.begin(), skills.end());
      out += fmt::format("index {} {} linked={} pending={} skills={}\n", it.key(),
                         json::string_or(it.value(), "version"), json::is_true(json::find(it.value(), "linked")),
                         json::is_true(json::find(it.value(), "install_pending")), fmt::join(skills, ","));
    }
  }
  if (auto lock = json_file(store_of(w) / ".lock.json"); lock && lock->is_object())
    if (const Json* packages = json::find(*lock, "packages"); packages != nullptr && packages->is_object())
      for (auto it = packages->begin(); it != packages->end(); ++it)
        out += fmt::format("lock {} {}\n", it.key(), json::string_or(it.value(), "version"));
  return out;
}

// A missing or unparsable settings file gives "(none)". The rules are sorted, so the order in
// which they were granted does not count.
std::string allow_rules(const World& w) {
  const std::optional<Json> settings = json_file(w.home.path() / ".claude" / "settings.json");
  if (!settings) return "(none)";
  const Json* perms = json::find(*settings, "permissions");
  std::vector<std::string> rules = json::string_elements(perms != nullptr ? json::find(*perms, "allow") : nullptr);
  std::sort(rules.begin(), rules.end());
  return fmt::format("{}", fmt::join(rules, ","));
}

// Joins records, store tree, agent files, allow rules and project manifest into the text the
// driver compares. The manifest is parsed and dumped again, so its whitespace does not matter.
std::string snapshot(const World& w) {
  std::string out = records_text(w);
  std::string allow = allow_rules(w);
  // No settings file and one that allows nothing say the same.
  if (allow == "(none)") allow.clear();
  out += "store:\n" + tree_text(store_of(w));
  out += "claude skills:\n" + tree_text(w.home.path() / ".claude" / "skills");
  out += "codex:\n" + tree_text(w.home.path() / ".codex");
  out += "allow: " + allow + "\n";
  if (auto manifest = json_file(project_of(w) / "package.json")) out += "package.json: " + manifest->dump() + "\n";
  // Each case has a home of its own.
  const std::string home = w.home.path().string();
  // Absolute paths inside links and file texts would otherwise differ from case to case. The
  // search goes on at the new "~", so a home path directly behind it is found as well.
  for (std::size_t at = out.find(home); at != std::string::npos; at = out.find(home, at)) out.replace(at, home.size(), "~");
  return out;
}

// Holds keys unrelated to dependencies, so a writer that drops what it does not know is noticed.
// The stop check looks for the keys only; their values are compared through the snapshot.
const Json kProjectManifest = Json::parse(
    R"({"name":"acme/app","version":"0.1.0","description":"an app that keeps its keys","keywords":["k"],)"
    R"("dependencies":{},"custom":{"n":1}})");

// A stop may leave several valid states, so each check allows for absent files and uses EXPECT,
// letting one run report every broken rule.
void check_after_stop(World& w, const VerbCase&) {
  // The records parse.
  for (const char* name : {".installed.json", ".lock.json"}) {
    // A stop before the first write leaves no record file, which is allowed; one that exists has
    // to be a whole JSON object.
    if (!fs::exists(store_of(w) / name)) continue;
    const std::optional<Json> doc = json_file(store_of(w) / name);
    EXPECT_TRUE(doc && doc->is_object()) << name << " does not parse";
  }
  // add's package.json parses and keeps every key.
  if (fs::exists(project_of(w) / "package.json")) {
    const std::optional<Json> doc = json_file(project_of(w) / "package.json");
    EXPECT_TRUE(doc && doc->is_object()) << "package.json does not parse";
    if (doc && doc->is_object()) {
      for (auto it = kProjectManifest.begin(); it != kProjectManifest.end(); ++it) {
        EXPECT_TRUE(doc->contains(it.key())) << "package.json lost " << it.key();
      }
    }
  }
  if (fs::exists(w.home.path() / ".claude" / "settings.json")) {
    EXPECT_TRUE(json_file(w.home.path() / ".claude" / "settings.json")) << "settings.json does not parse";
  }
  // No final name holds a partial folder: each holds one of the package's releases whole.
  const std::optional<Json> index = json_file(store_of(w) / ".installed.json");
  std::string pending;
  for (const auto& [key, dir] : final_folders(w)) {
    // A link leads to a developer's checkout. For acme/p3 the wiki has no release at all, so
    // without this skip every linked case would fail.
    if (is_staging(dir.filename().string()) || fs::is_symlink(dir)) continue;
    const auto releases = store_wiki().of(key);
    // Any release of the package will do: an upgrade stopped halfway may hold 1.0.0 or 2.0.0, but
    // not a blend of both.
    const bool whole = std::any_of(releases.begin(), releases.end(), [&](const Release* r) { return holds_whole(dir, *r); });
    EXPECT_TRUE(whole) << key << " is a partial folder:\n" << tree_text(dir);
  }
  // The records and the folders agree, but for the states with a heal rule: an entry recorded
  // ahead of its move ("install_pending": the next install installs it afresh), and a recorded
  // package whose folder is gone (an uninstall stopped between its rename and its records: the
  // next install installs it again). A link under a package's name with no record is a stopped
  // `pkg link`: the next link records it, an unlink removes it.
  const Json records = index && index->is_object() ? *index : Json::object();
  for (auto it = records.begin(); it != records.end(); ++it)
    if (json::is_true(json::find(it.value(), "install_pending"))) pending += it.key() + " ";
  const auto folders = final_folders(w);
  for (const auto& [key, dir] : folders) {
    const std::string name = dir.filename().string();
    if (is_staging(name) || platform::is_temp_name(name) || name.find(".link-") != std::string::npos ||
        fs::is_symlink(dir))
      continue;
    // This loop goes from folders to records, and the next from records to folders; each finds a
    // mismatch the other cannot see.
    EXPECT_TRUE(records.contains(key)) << key << " has a folder but no record";
  }
  for (auto it = records.begin(); it != records.end(); ++it) {
    const Json& record = it.value();
    // A pending record may run ahead of its folder, and a linked one has no release to compare
    // with.
    if (json::is_true(json::find(record, "install_pending")) || json::is_true(json::find(record, "linked"))) continue;
    auto f = folders.find(it.key());
    if (f == folders.end()) continue;
    // This is stricter than the whole-folder test above: a complete 1.0.0 folder recorded as 2.0.0
    // passes there and fails here, unless the record is marked pending.
    const Release* r = store_wiki().pick(it.key(), json::string_or(record, "version"));
    EXPECT_TRUE(r != nullptr && holds_whole(f->second, *r))
        << it.key() << " is recorded at " << json::string_or(record, "version") << " but its folder holds another";
  }
  // The keys are joined by spaces and read back word by word in check_after_heal. The note belongs
  // to this case's world, so parallel cases do not mix.
  w.notes["pending"] = pending;
}

void check_after_heal(World& w, const VerbCase&, const test::CliResult& first_heal) {
  const std::optional<Json> index = json_file(store_of(w) / ".installed.json");
  const Json records = index && index->is_object() ? *index : Json::object();
  // Staging names stay in this map, so one left under an owner shows up below as a folder without
  // a record.
  const auto folders = final_folders(w);
  std::set<std::string> delivered;
  for (auto it = records.begin(); it != records.end(); ++it) {
    const Json& record = it.value();
    EXPECT_FALSE(json::is_true(json::find(record, "install_pending"))) << it.key() << " is still pending";
    // Collected before linked records are passed over, because a linked package may own skills as
    // well.
    for (const std::string& s : json::string_elements(json::find(record, "delivered_skills"))) delivered.insert(s);
    if (json::is_true(json::find(record, "linked"))) continue;
    // Every record names a folder that holds its version whole.
    const Release* r = store_wiki().pick(it.key(), json::string_or(record, "version"));
    auto f = folders.find(it.key());
    // This has to be an ASSERT because both pointers are dereferenced next; it ends the whole
    // check, not just this record.
    ASSERT_TRUE(r != nullptr && f != folders.end()) << it.key() << " has no folder\n" << tree_text(store_of(w));
    EXPECT_TRUE(holds_whole(f->second, *r)) << it.key() << " does not hold " << r->version;
  }
  // Every store folder has a record, and no staging folder is left.
  for (const auto& [key, dir] : folders) EXPECT_TRUE(records.contains(key)) << dir << " has no record";
  // Skills and allow rules belong to recorded packages.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(w.home.path() / ".claude" / "skills", ec))
    EXPECT_TRUE(delivered.count(e.path().filename().string())) << e.path() << " belongs to no record";
  // After an uninstall no rule may still name the removed package's tool. When p1 is recorded, its
  // rules are left to the snapshot.
  if (!records.contains("acme/p1")) {
    EXPECT_EQ(allow_rules(w).find("p1tool"), std::string::npos) << allow_rules(w);
  }
  // A package the stopped run left unfinished is named by the heal.
  std::istringstream pending(w.notes["pending"]);
  // Asked only of packages that are still recorded, and only when the first heal succeeded. For
  // these verbs that heal is "pkg install", and its output or error text has to hold, for
  // instance, "acme/p1: a stopped run".
  for (std::string key; pending >> key;)
    if (records.contains(key) && first_heal.status == 0) {
      EXPECT_NE((first_heal.out + first_heal.err).find(key + ": a stopped run"), std::string::npos)
          << "the heal did not name " << key << "\n" << first_heal;
    }
}

Family store_family() {
  Family f;
  f.snapshot = snapshot;
  f.after_stop = check_after_stop;
  f.after_heal = check_after_heal;
  f.make_world = [](World& w) {
    // The runner starts the program inside this folder, so it has to exist before the setup runs
    // its first command.
    fs::create_directories(w.home.path() / "proj");
    // Captures nothing: the server is the shared one, and the store, project and home are worked
    // out from the world passed in.
    w.runner = [](const World& world) {
      test::CliRun r(world.home);
      r.wiki(store_wiki().wiki).cwd(project_of(world)).env("ZORVPKG_PREFIX", store_of(world).string());
      return r;
    };
  };
  return f;
}

// Runs a setup command without the step log or stop setting, so setup work never counts towards
// the verb's steps. A failed ASSERT leaves only this function; the setup carries on after the
// failure is recorded.
void must(const World& w, const std::vector<std::string>& args) {
  const test::CliResult r = w.run(args);
  ASSERT_EQ(r.status, 0) << r;
}

// Each heal list is "pkg install" followed by the verb again, so a case shows both that the
// general repair copes with the stopped state and that repeating the verb reaches the clean end.
std::vector<VerbCase> store_verbs() {
  const std::vector<std::string> heal_install = {"pkg", "install"};
  auto none = [](World&) {};
  auto p1_v1 = [](World& w) { must(w, {"pkg", "install", "acme/p1@1.0.0"}); };
  auto p1_and_p2 = [](World& w) { must(w, {"pkg", "install", "acme/p1@1.0.0", "acme/p2@1.0.0"}); };
  auto project = [](World& w) { test::write_file(project_of(w) / "package.json", kProjectManifest.dump(2)); };
  auto checkout = [](World& w) {
    test::write_file(checkout_of(w) / "package.json", R"({"name":"acme/p3","slug":"p3","version":"0.5.0"})");
    test::write_file(checkout_of(w) / "src" / "main.txt", "mine\n");
  };
  // Helpers are captured by copy because the setup is called after this function has returned; a
  // reference would dangle.
  auto linked = [checkout](World& w) {
    checkout(w);
    must(w, {"pkg", "link", "acme/p3", "--path", checkout_of(w).string()});
  };
  // Capturing by reference is fine here, as this helper is called only while the list is being
  // built.
  auto with = [&](std::vector<std::string> verb) {
    return std::vector<std::vector<std::string>>{heal_install, std::move(verb)};
  };
  std::vector<VerbCase> v;
  v.push_back({"install fresh", none, {"pkg", "install", "acme/p1@1.0.0"}, with({"pkg", "install", "acme/p1@1.0.0"})});
  v.push_back({"install upgrade", p1_v1, {"pkg", "install", "acme/p1@2.0.0"}, with({"pkg", "install", "acme/p1@2.0.0"})});
  v.push_back({"install two", none, {"pkg", "install", "acme/p1@1.0.0", "acme/p2@1.0.0"},
               with({"pkg", "install", "acme/p1@1.0.0", "acme/p2@1.0.0"})});
  v.push_back({"add", project, {"pkg", "add", "acme/p2@1.0.0"}, with({"pkg", "add", "acme/p2@1.0.0"})});
  // Starts from 1.0.0 while the wiki's latest is 2.0.0, so there is a newer version to fetch.
  v.push_back({"update", p1_v1, {"pkg", "update", "acme/p1"}, with({"pkg", "update", "acme/p1"})});
  // p2 is installed as well, so the snapshot also shows whether removing p1 leaves its neighbour
  // alone.
  v.push_back({"uninstall", p1_and_p2, {"pkg", "uninstall", "acme/p1"}, with({"pkg", "uninstall", "acme/p1"})});
  // A checkout with its lock file only: ci installs everything again.
  auto lock_only = [p1_and_p2](World& w) {
    p1_and_p2(w);
    // Folders and index go while .lock.json stays, so the lock is the only record of what was
    // installed. The install has to come first, since it writes that lock.
    fs::remove_all(store_of(w) / "acme");
    fs::remove(store_of(w) / ".installed.json");
  };
  v.push_back({"ci", lock_only, {"pkg", "ci"}, with({"pkg", "ci"})});
  v.push_back({"link", checkout, {"pkg", "link", "acme/p3", "--path", "../checkout"},
               with({"pkg", "link", "acme/p3", "--path", "../checkout"})});
  v.push_back({"unlink", linked, {"pkg", "unlink", "acme/p3"}, with({"pkg", "unlink", "acme/p3"})});
  // Agent files lost since the install: the sync writes them again. (The settings file stays:
  // its program rules are the install's, which the sync does not write.)
  auto files_lost = [p1_v1](World& w) {
    p1_v1(w);
    fs::remove_all(w.home.path() / ".codex" / "rules");
    fs::remove(w.home.path() / ".zorv" / "automode-region.json");
  };
  v.push_back({"permissions", files_lost, {"pkg", "permissions"}, with({"pkg", "permissions"})});
  return v;
}

// The parameter is a position in store_verbs(), so each verb is a test of its own with its own row
// of stops.
class StoreCrashPoints : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StoreCrashPoints, TheVerbSurvivesAStopAtEveryStep) {
  test::crash::run_and_report("store", store_family(), store_verbs()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Verbs, StoreCrashPoints, ::testing::Range<std::size_t>(0, store_verbs().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return test::crash::test_name(store_verbs()[info.param].name);
                         });

// ---- Settings: the agents' files the program edits beside the user.

// The user's own settings, with a number whose text must stay as written.
constexpr const char* kUserSettings = "{\n  \"theme\": \"dark\",\n  \"n\": 1.50,\n  \"permissions\": {\"allow\": [\"Bash(ls:*)\"]}\n}\n";

fs::path settings_of(const World& w) { return w.home.path() / ".claude" / "settings.json"; }

// A missing root gives an empty list, so an agent folder that was never made counts as having no
// temporaries.
std::vector<std::string> temporaries_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (platform::is_temp_name(it->path().filename().string())) out.push_back(it->path().string());
  return out;
}

// tree_text puts whole file contents into the text, so home paths and time stamps have to be
// evened out before two runs can be compared.
std::string settings_snapshot(const World& w) {
  std::string out;
  for (const char* folder : {".claude", ".codex", ".zorv"}) out += std::string(folder) + ":\n" + tree_text(w.home.path() / folder);
  const std::string home = w.home.path().string();
  for (std::size_t at = out.find(home); at != std::string::npos; at = out.find(home, at)) out.replace(at, home.size(), "~");
  // Time stamps aside.
  for (const std::string key : {"\"generatedAt\": \"", "\"installedAt\": \"", "\"changed_at\":"})
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
      // A quoted stamp ends at the next quote and a numeric one at a comma or brace:
      // "changed_at":1700, becomes "changed_at":T, and the search then moves on by one character
      // so it does not find the same key again.
      const std::size_t end = out.find_first_of(key.back() == '"' ? "\"" : ",}", at + key.size());
      if (end != std::string::npos) out.replace(at + key.size(), end - at - key.size(), "T");
    }
  return out;
}

// Stricter than the store check: the setup wrote the user's settings, so the file must exist at
// every stop with the user's theme, number and rule still in it.
void settings_after_stop(World& w, const VerbCase&) {
  const std::optional<std::string> text = test::read_file(settings_of(w));
  ASSERT_TRUE(text) << "settings.json is gone";
  const std::optional<Json> doc = json_file(settings_of(w));
  ASSERT_TRUE(doc && doc->is_object()) << "settings.json does not parse:\n" << *text;
  EXPECT_EQ(json::string_or(*doc, "theme"), "dark");
  // Checked in the raw text because a parsed number no longer tells 1.50 from 1.5; a writer that
  // reformats the whole file fails here.
  EXPECT_NE(text->find("\"n\": 1.50"), std::string::npos) << *text;
  EXPECT_NE(allow_rules(w).find("Bash(ls:*)"), std::string::npos) << *text;
  std::error_code ec;
  for (const char* folder : {".claude", ".codex", ".zorv"})
    for (auto it = fs::recursive_directory_iterator(w.home.path() / folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".json" && it->is_regular_file()) {
        // Covers every JSON file in the agent folders, not just the settings. A folder that does
        // not exist yet is simply passed over.
        EXPECT_TRUE(json_file(it->path())) << it->path() << " does not parse";
      }
}

// Every agent file's writer sweeps its own stopped temporaries: after the heal none is left.
void settings_after_heal(World& w, const VerbCase& verb, const test::CliResult&) {
  // The user's content has to survive the heal too, since the heal edits the same file again.
  settings_after_stop(w, verb);
  for (const char* folder : {".claude", ".codex", ".zorv"}) {
    const std::vector<std::string> left = temporaries_under(w.home.path() / folder);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(left.empty()) << "temporaries left: " << left.front();
  }
}

// Keeps the store family's world and parallel count and replaces only the snapshot and the two
// checks.
Family settings_family() {
  Family f = store_family();
  f.snapshot = settings_snapshot;
  f.after_stop = settings_after_stop;
  f.after_heal = settings_after_heal;
  return f;
}

std::vector<VerbCase> settings_verbs() {
  auto user_settings = [](World& w) { test::write_file(settings_of(w), kUserSettings); };
  auto hook_on = [user_settings](World& w) {
    // The user's file has to be there before the hook is switched on, so the command edits an
    // existing file; written afterwards, it would wipe out the hook.
    user_settings(w);
    must(w, {"discover", "hook", "on"});
  };
  // An installed package whose rules the sync writes again, and one left by an uninstalled one
  // for --sweep to take away.
  auto installed = [user_settings](World& w) {
    user_settings(w);
    must(w, {"pkg", "install", "acme/p1@1.0.0"});
    // Removing these files after the install gives the sync something to write; otherwise the
    // stopped run might have few steps or none.
    fs::remove_all(w.home.path() / ".codex" / "rules");
    fs::remove(w.home.path() / ".zorv" / "automode-region.json");
  };
  // Here the verb is its own only heal, with no "pkg install" before it, so a plain repeat has to
  // finish the edit and sweep the temporaries.
  const std::vector<std::string> on = {"discover", "hook", "on"};
  const std::vector<std::string> off = {"discover", "hook", "off"};
  const std::vector<std::string> perms = {"pkg", "permissions"};
  const std::vector<std::string> sweep = {"pkg", "permissions", "--sweep"};
  return {
      {"discover hook on", user_settings, on, {on}},
      {"discover hook off", hook_on, off, {off}},
      {"permissions", installed, perms, {perms}},
      {"permissions sweep", installed, sweep, {sweep}},
  };
}

// Kept apart from the store suite because these cases are judged on the user's files, not on
// package records.
class SettingsCrashPoints : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SettingsCrashPoints, TheVerbSurvivesAStopAtEveryStep) {
  test::crash::run_and_report("settings", settings_family(), settings_verbs()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Verbs, SettingsCrashPoints, ::testing::Range<std::size_t>(0, settings_verbs().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return test::crash::test_name(settings_verbs()[info.param].name);
                         });

}  // namespace
}  // namespace zw
