// A FakeWiki serving acme/widget for bench/compare/pull_compare: writes a working copy of FILES files of
// SIZE bytes into DIR/widget once, lists them recursively with their git blob hashes, and serves
// each file after DELAY_MS milliseconds. The first CHANGED files are listed without a hash, so
// every pull fetches exactly those. Prints its base address on one line, writes the changed
// files' addresses to DIR/urls.txt and serves until standard input closes. With ARCHIVE, the
// whole-repository archive is that zip file (made by the script from the working copy). SALT
// (default 0) gives every file other bytes, so that two servers can stand for two versions of the page.
//
//   pull_server DIR FILES SIZE CHANGED DELAY_MS [ARCHIVE [SALT]]
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

namespace {

std::string file_path(std::uint64_t i) { return "src/d" + std::to_string(i / 500) + "/file-" + std::to_string(i) + ".txt"; }

std::uint64_t salt = 0;

// The bytes of file `i` in this version of the page.
std::string content_of(std::uint64_t i, std::uint64_t size) { return bench::file_content(i + salt, size); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 8) {
    std::cerr << "usage: pull_server DIR FILES SIZE CHANGED DELAY_MS [ARCHIVE [SALT]]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::uint64_t files = std::stoull(argv[2]), size = std::stoull(argv[3]), changed = std::stoull(argv[4]);
  const auto delay = std::chrono::milliseconds(std::stoull(argv[5]));
  if (argc == 8) salt = std::stoull(argv[7]);
  std::string listing = "{\"recursive\": true, \"files\": [";
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string content = content_of(i, size);
    const std::filesystem::path p = dir / "widget" / file_path(i);
    if (!std::filesystem::exists(p)) {
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << content;
    }
    listing += (i ? ",{" : "{") + std::string("\"path\": \"") + file_path(i) + "\", \"type\": \"file\", \"hash\": \"" +
               (i < changed ? std::string() : bench::blob_hash(content)) + "\"}";
  }
  listing += "]}";

  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/pages/acme/widget/files", zw::test::Reply::json(200, listing));
  if (argc >= 7) wiki.route("GET", "/api/pages/acme/widget/archive", zw::test::Reply::from_file(200, argv[6]));
  auto never = std::make_shared<zw::test::Gate>();
  const std::string prefix = "/api/pages/acme/widget/files/src/d";
  wiki.fallback([=](const zw::test::Request& r) {
    if (r.path.rfind(prefix, 0) != 0) return zw::test::Reply::text(404, "no");
    const auto dash = r.path.rfind('-');
    const std::uint64_t i = std::stoull(r.path.substr(dash + 1));
    zw::test::Reply reply = zw::test::Reply::bytes(200, content_of(i, size));
    if (delay.count() > 0) reply.held(never, delay);
    return reply;
  });
  {
    std::ofstream urls(dir / "urls.txt");
    for (std::uint64_t i = 0; i < changed; ++i) urls << wiki.url("/api/pages/acme/widget/files/" + file_path(i)) << "\n";
  }
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
