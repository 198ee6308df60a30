// A FakeWiki answering one package publish for bench/compare/publish_compare: the publish target
// ({"owner": "bench", "exists": false}: no page read), versions 404, and the upload POST, whose
// body it does not keep. Prints its base address on one line and serves until standard input
// closes.
//
//   publish_wiki_server SLUG
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: publish_wiki_server SLUG\n";
    return 2;
  }
  const std::string slug = argv[1];
  zw::test::FakeWiki wiki;
  wiki.keep_request_bodies(false);
  wiki.fallback(zw::test::Reply::json(404, R"({"error": "not found"})"));
  wiki.route("GET", "/api/packages/" + slug + "/publish-target",
             zw::test::Reply::json(200, R"({"owner": "bench", "exists": false})"));
  wiki.route("POST", "/api/packages/" + slug + "/publish",
             zw::test::Reply::json(200, R"({"owner": "bench", "url": "/bench/)" + slug + R"("})"));
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
