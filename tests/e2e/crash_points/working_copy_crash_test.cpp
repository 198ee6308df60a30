// Working-copy verbs stopped at every durable step: no repository name ever holds bytes other
// than the wiki's or the old copy's, and the next clone or pull leaves the wiki's files and the
// user's own, with nothing for push to send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crash_driver.h"
#include "e2e/repo/repo_fixture.h"
#include "platform/temp.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::crash::Family;
using test::crash::VerbCase;
using test::crash::World;

// The user's own file, not in the repository (a dot-name: push leaves it out).
constexpr const char* kMine = ".notes/mine.txt";
constexpr const char* kMineText = "my own\n";

// How the wiki serves the whole-repository archive: plainly, with every file under one top
// folder (as a forge's download does), or not at all (the file-by-file road).
enum class Archive { plain, wrapped, none };

// The wiki of one case (its requests are the case's own).
struct CaseWiki {
  explicit CaseWiki(Archive archive) {
    if (archive == Archive::wrapped)
      repo.wiki.route("GET", "/api/pages/acme/widget/archive",
                      test::Reply::bytes(200, test::widget_zip(repo.files, "w-main/"), "application/zip"));
    if (archive == Archive::none) repo.wiki.route("GET", "/api/pages/acme/widget/archive", test::Reply::text(500, "boom"));
  }
  test::RepoWiki repo;
};

fs::path wc_of(const World& w) { return w.home.path() / "wc"; }

// Every file under the copy, by relative path; temporaries (and what lies in a temporary
// folder) and dot-folders of the program apart.
std::map<std::string, std::string> copy_files(const fs::path& root, std::vector<std::string>* temps = nullptr) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string rel = fs::relative(it->path(), root).string();
    if (platform::is_temp_name(name)) {
      if (temps != nullptr) temps->push_back(rel);
      it.disable_recursion_pending();
      continue;
    }
    if (rel == ".zorv") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = test::read_file(it->path()).value_or("?");
  }
  return out;
}

std::string snapshot(const World& w) {
  std::string out;
  for (const auto& [path, text] : copy_files(wc_of(w))) out += path + " = " + text;
  return out;
}

void check_after_stop(World& w, const VerbCase&) {
  const auto wiki = test::widget_files();
  std::vector<std::string> temps;
  for (const auto& [path, text] : copy_files(wc_of(w), &temps)) {
    if (path == kMine) {
      EXPECT_EQ(text, kMineText);
      continue;
    }
    auto it = wiki.find(path);
    // The old copy here is a clone of the same files (some removed): the wiki's bytes either way.
    ASSERT_TRUE(it != wiki.end()) << path << " is no repository name";
    EXPECT_EQ(text, it->second) << path << " holds other bytes";
  }
}

void check_after_heal(World& w, const VerbCase&, const test::CliResult&) {
  std::map<std::string, std::string> want = test::widget_files();
  if (w.notes.count("mine")) want[kMine] = kMineText;
  std::vector<std::string> temps;
  EXPECT_EQ(copy_files(wc_of(w), &temps), want);
  EXPECT_TRUE(temps.empty()) << "temporaries left: " << temps.front();
  // Push finds nothing to send.
  auto& wiki = *std::static_pointer_cast<CaseWiki>(w.context);
  wiki.repo.wiki.clear_requests();
  test::CliRun push(w.home);
  push.wiki(wiki.repo.wiki).cwd(wc_of(w));
  const test::CliResult pushed = push.run({"repo", "push", "acme/widget", "--files", "."});
  for (const auto& q : wiki.repo.wiki.requests()) EXPECT_EQ(q.method, "GET") << q.method << " " << q.target << "\n" << pushed;
}

Family family(Archive archive) {
  Family f;
  f.snapshot = snapshot;
  f.after_stop = check_after_stop;
  f.after_heal = check_after_heal;
  f.make_world = [archive](World& w) {
    auto wiki = std::make_shared<CaseWiki>(archive);
    w.context = wiki;
    w.runner = [wiki](const World& world) {
      test::CliRun r(world.home);
      r.wiki(wiki->repo.wiki).cwd(world.home.path());
      return r;
    };
  };
  return f;
}

const std::vector<std::string> kClone = {"repo", "clone", "acme/widget", "--dir", "wc"};
const std::vector<std::string> kPull = {"repo", "pull", "acme/widget", "--dir", "wc"};

std::vector<VerbCase> verbs() {
  auto empty = [](World& w) { fs::create_directories(wc_of(w)); };
  auto non_empty = [](World& w) {
    test::write_file(wc_of(w) / kMine, kMineText);
    w.notes["mine"] = "1";
  };
  auto cloned = [](World& w, std::vector<std::string> drop) {
    const test::CliResult r = w.run(kClone);
    ASSERT_EQ(r.status, 0) << r;
    test::write_file(wc_of(w) / kMine, kMineText);
    w.notes["mine"] = "1";
    for (const std::string& p : drop) fs::remove(wc_of(w) / p);
  };
  // Two files gone: fetched one by one. Most gone: the whole copy from the archive.
  auto few_missing = [cloned](World& w) { cloned(w, {"src/main.c", "docs/a b/#1.txt"}); };
  auto most_missing = [cloned](World& w) {
    cloned(w, {"README.md", "src/main.c", "src/util.c", "src/lib/x.h", "docs/guide.md", "docs/a b/#1.txt"});
  };
  return {
      {"clone empty", empty, kClone, {kClone, kPull}},
      {"clone non-empty", non_empty, kClone, {kClone, kPull}},
      {"pull file by file", few_missing, kPull, {kPull}},
      {"pull via archive", most_missing, kPull, {kPull}},
  };
}

struct Road {
  std::size_t verb;
  Archive archive;
};

std::string archive_text(Archive a) { return a == Archive::plain ? "plain" : a == Archive::wrapped ? "wrapped" : "no"; }

class WorkingCopyCrashPoints : public ::testing::TestWithParam<Road> {};

TEST_P(WorkingCopyCrashPoints, TheVerbSurvivesAStopAtEveryStep) {
  test::crash::run_and_report("working-copy (" + archive_text(GetParam().archive) + " archive)",
                              family(GetParam().archive), verbs()[GetParam().verb]);
}

std::vector<Road> roads() {
  std::vector<Road> out;
  for (std::size_t v = 0; v < verbs().size(); ++v)
    for (Archive a : {Archive::plain, Archive::wrapped, Archive::none}) out.push_back(Road{v, a});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Verbs, WorkingCopyCrashPoints, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return test::crash::test_name(verbs()[info.param.verb].name + " " + archive_text(info.param.archive) + " archive");
                         });

}  // namespace
}  // namespace zw
