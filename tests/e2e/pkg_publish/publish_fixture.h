/*
 * Gives each test a package on disk and a scripted wiki, runs the command against both and reads
 * back the outcome. The constructor writes the folder and registers the default routes; a test
 * then changes the manifest, files or routes before it calls publish(). What happened is read from
 * the result through envelope(), from the wiki's request log through targets() and uploads(), and
 * from an uploaded archive through read_tarball().
 */
#pragma once
// What the `pkg publish` end-to-end tests share: a package folder "tool" (bootstrap, 1.2.0) with
// an install.sh that lacks its executable bit, a token, and a FakeWiki that by default answers
// the target, the page, its listing, versions, dist-tags and the upload.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pkg_local_fixture.h"
#include "support/multipart_reader.h"

namespace zw::test {

namespace fs = std::filesystem;

// Creates the parent folders first, since a stream can't, and replaces an existing file. Binary
// mode keeps line endings in the bytes as given.
inline void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct TarMember {
  unsigned perm = 0;
  std::string content;
};

// The members of a gzip tarball held in memory, by name.
inline std::map<std::string, TarMember> read_tarball(const std::string& bytes) {
  std::map<std::string, TarMember> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // The reader works on the caller's buffer, so bytes must stay alive until the reader is freed.
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK) << archive_error_string(a);
  struct archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    TarMember m;
    m.perm = archive_entry_perm(e);
    char buf[8192];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) m.content.append(buf, static_cast<std::size_t>(n));
    // Names stay as stored, leading "./" included, so look up "./docs/hero.png". A repeated name
    // keeps the last member.
    out[archive_entry_pathname(e)] = std::move(m);
  }
  archive_read_free(a);
  return out;
}

// Version 1.2.0 lies above the 1.1.0 that the default routes report, so an unedited manifest
// passes the version check.
inline constexpr std::string_view kToolManifest = R"({
  "name": "tool",
  "slug": "tool",
  "type": "bootstrap",
  "version": "1.2.0",
  "title": "Acme Tool",
  "description": "Sets up the acme tool chain on a machine",
  "scripts": {"install": "./install.sh"},
  "dependencies": {}
})";

struct PublishE2E : PkgLocalE2E {
  fs::path pkg() const { return work() / "tool"; }

  PublishE2E() {
    put_file(pkg() / "package.json", std::string(kToolManifest));
    put_file(pkg() / "README.md",
               "# Acme Tool\n\nSets up the acme tool chain on a machine, with the compilers and the board "
               "support files it needs.\n\n## Usage\n\nRun the installer once per machine.\n");
    put_file(pkg() / "LICENSE", "MIT License\n");
    put_file(pkg() / "install.sh", "#!/bin/sh\nset -e\necho installing\n");
    fs::permissions(pkg() / "install.sh", fs::perms(0644));
    fs::create_directories(home.tmp_dir());
    // Answers paths without a route, so a test with another slug or owner must add the routes it
    // relies on.
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
    wiki.route("GET", "/api/packages/tool/publish-target", Reply::json(200, R"({"owner":"acme","exists":true})"));
    wiki.route("GET", "/api/pages/acme/tool", Reply::json(200, R"({"page":{"owner":"acme","slug":"tool"}})"));
    wiki.route("GET", "/api/pages/acme/tool/files", Reply::json(200, R"({"files":[{"path":"README.md"}]})"));
    wiki.route("GET", "/api/packages/acme/tool/versions",
               Reply::json(200, R"({"versions":[{"version":"1.1.0","type":"bootstrap"}]})"));
    wiki.route("GET", "/api/packages/acme/tool/dist-tags", Reply::json(200, R"({"dist_tags":{"latest":"1.1.0"}})"));
    wiki.route("POST", "/api/packages/tool/publish", Reply::json(200, R"({"owner":"acme","url":"/acme/tool"})"));
  }

  void set_manifest(const std::string& text) const { put_file(pkg() / "package.json", text); }

  CliResult publish(const std::vector<std::string>& extra,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    std::vector<std::string> args = {"pkg", "publish"};
    args.insert(args.end(), extra.begin(), extra.end());
    CliRun run = runner();
    run.cwd(pkg()).env("ZORV_WIKI_TOKEN", "t0k").deadline(std::chrono::seconds(30));
    for (const auto& [k, v] : env) run.env(k, v);
    CliResult r = run.run(args);
    // Checked in the helper so that refused and successful runs alike must clean up. It doesn't
    // abort, and the caller still gets the result.
    EXPECT_EQ(tree(home.tmp_dir()), std::vector<std::string>{}) << "TMPDIR not empty after the run";
    return r;
  }

  // The JSON envelope: on standard output after a success, on standard error after a refusal.
  static Json envelope(const CliResult& r) { return parse_json(r.status == 0 ? r.out : r.err); }

  std::vector<std::string> targets() const { return request_lines(wiki); }

  // Tied to the slug "tool"; an upload under another slug isn't counted.
  std::vector<Request> uploads() const { return wiki.requests_to("POST", "/api/packages/tool/publish"); }

};

// Gives the first match, or -1 when absent. The signed result lets callers compare positions
// directly.
inline std::ptrdiff_t index_of(const std::vector<std::string>& list, std::string_view item) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

}  // namespace zw::test
