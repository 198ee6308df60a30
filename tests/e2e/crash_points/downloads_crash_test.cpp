// Downloads stopped at every durable step: a final name holds the old file, nothing, or the
// whole checked file, and a re-run leaves no temporary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "crash_driver.h"
#include "platform/temp.h"
#include "support/fake_wiki.h"
#include "support/zip_writer.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::crash::Family;
using test::crash::VerbCase;
using test::crash::World;

// The two bodies differ in both byte and length, so a cut, mixed or swapped download equals
// neither of them nor kOld.
const std::string kAssetA = std::string(3000, 'a');
const std::string kAssetB = std::string(5000, 'b');
const std::string kBundle =
    test::make_zip({{"Sensors.kicad_sym", "(kicad_symbol_lib)"}, {"Sensors.pretty/a.kicad_mod", "(fp)", true}});
constexpr const char* kOld = "the old file\n";

// The wiki's sha256 fields carry the bare digest, so the first seven characters of the helper's
// result are cut off. The result is dereferenced unchecked, so hashing has to succeed.
std::string hex_of(const std::string& bytes) { return sha256_hex(bytes)->substr(7); }

struct DownloadWiki {
  DownloadWiki() {
    wiki.route("GET", "/dl/a", Reply::bytes(200, kAssetA));
    wiki.route("GET", "/dl/b", Reply::bytes(200, kAssetB));
    // The digests come from the same constants the routes serve, so a changed body keeps its row
    // valid.
    const Json rows = Json::array({Json{{"filename", "a.bin"}, {"download_url", "/dl/a"}, {"sha256", hex_of(kAssetA)}},
                                   Json{{"filename", "b.bin"}, {"download_url", "/dl/b"}, {"sha256", hex_of(kAssetB)}}});
    wiki.route("GET", "/api/packages/acme/tool/1.0.0/assets", Reply::json(200, Json{{"assets", rows}}.dump()));
    wiki.route("GET", "/files/Sensors.zip", Reply::bytes(200, kBundle, "application/zip"));
    // The bundle's address has to be absolute and carry this server's own base, which wiki.url can
    // give here because members are built before the constructor body runs.
    wiki.route("POST", "/api/libraries/lib_1/export",
               Reply::json(200, R"({"data":{"report":{"included":3,"skipped":[],"bundle":{"url":")" +
                                    wiki.url("/files/Sensors.zip") + R"(","sha256":")" + hex_of(kBundle) +
                                    R"("},"libName":"Sensors"}}})"));
  }
  test::FakeWiki wiki;
};

fs::path out_of(const World& w) { return w.home.path() / "out"; }

// The final names and what each may hold: the old file, nothing, or the whole checked file.
const std::map<std::string, std::string>& finals() {
  // Built once on first use, which the language makes thread-safe, and only read afterwards, so
  // parallel cases can share it.
  static const std::map<std::string, std::string> m = {
      {"a.bin", kAssetA}, {"b.bin", kAssetB}, {"Sensors.zip", kBundle}};
  return m;
}

// Gives one line per final name. With both release files in place it holds "a.bin whole" and
// "b.bin whole"; an unreadable file counts as "other". Temporaries are left out because
// check_after_heal reports them by name.
std::string snapshot(const World& w) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out_of(w), ec)) {
    const std::string name = e.path().filename().string();
    if (platform::is_temp_name(name)) continue;
    const std::string text = test::read_file(e.path()).value_or("?");
    auto it = finals().find(name);
    const std::string state = text == kOld ? "old" : it != finals().end() && text == it->second ? "whole" : "other";
    out += name + " " + state + "\n";
  }
  return out;
}

// Visits only what exists, so a missing final name passes. A name outside finals() ends the check
// at once, since the iterator is dereferenced right after.
void check_after_stop(World& w, const VerbCase&) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out_of(w), ec)) {
    const std::string name = e.path().filename().string();
    if (platform::is_temp_name(name)) continue;
    auto it = finals().find(name);
    ASSERT_TRUE(it != finals().end()) << name << " is no final name";
    const std::string text = test::read_file(e.path()).value_or("?");
    EXPECT_TRUE(text == kOld || text == it->second) << name << " holds " << text.size() << " other bytes";
  }
}

// The driver does not judge how a heal command exits, so success is demanded here. The only heal
// is the verb itself, run again.
void check_after_heal(World& w, const VerbCase&, const test::CliResult& rerun) {
  EXPECT_EQ(rerun.status, 0) << rerun;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out_of(w), ec))
    EXPECT_FALSE(platform::is_temp_name(e.path().filename().string())) << "temporary left: " << e.path();
}

Family family() {
  Family f;
  f.snapshot = snapshot;
  f.after_stop = check_after_stop;
  f.after_heal = check_after_heal;
  f.make_world = [](World& w) {
    // Each case gets its own server. Both the context and the runner hold the shared pointer, so
    // the server outlives every run of that world.
    auto wiki = std::make_shared<DownloadWiki>();
    w.context = wiki;
    w.runner = [wiki](const World& world) {
      test::CliRun r(world.home);
      // The working directory is the out folder, so "--out ." and an export given no folder both
      // work where the old copies stand.
      r.wiki(wiki->wiki).env("ZORV_WIKI_TOKEN", "tok-e2e-0123456789abcdefgh").cwd(out_of(world));
      return r;
    };
  };
  return f;
}

// The release case starts with an old a.bin and no b.bin, so it covers replacing a file as well as
// creating one.
std::vector<VerbCase> verbs() {
  // The old copy of one file stands where the new one goes.
  auto old_a = [](World& w) { test::write_file(out_of(w) / "a.bin", kOld); };
  auto old_bundle = [](World& w) { test::write_file(out_of(w) / "Sensors.zip", kOld); };
  const std::vector<std::string> release = {"release", "download", "acme/tool", "1.0.0", "--out", "."};
  const std::vector<std::string> library = {"library", "export", "lib_1", "--json"};
  return {
      {"release download", old_a, release, {release}},
      {"library export", old_bundle, library, {library}},
  };
}

// The parameter is an index into verbs(), which is rebuilt on each call, so the list must keep the
// same order and length.
class DownloadCrashPoints : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DownloadCrashPoints, TheVerbSurvivesAStopAtEveryStep) {
  test::crash::run_and_report("download", family(), verbs()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Verbs, DownloadCrashPoints, ::testing::Range<std::size_t>(0, verbs().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs distinct names: "release download" becomes "release_download".
                           return test::crash::test_name(verbs()[info.param].name);
                         });

}  // namespace
}  // namespace zw
