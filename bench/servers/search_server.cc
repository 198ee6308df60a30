// The test suite's FakeWiki as a stand-alone server for the `search` comparisons: GET /api/search
// answers a small registry reply, GET /api/files-index serves a generated 100,000-row index (304
// to its own tag). Prints its base address, then the index file's path, and serves until its
// standard input closes. Built by bench/compare/search_compare (not part of the CMake build).
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "support/gzip_bytes.h"
#include "serve.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string index_path = argv[1];
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += "{\"p\":\"owner" + std::to_string(i % 997) + "/page-" + std::to_string(i) + "\",\"t\":\"app\",\"f\":[";
    for (int k = 0; k < 6; ++k)
      text += std::string(k ? "," : "") + "\"docs/section-" + std::to_string(k) + "/slide-" + std::to_string((i + k) % 40) +
              ".png\"";
    text += "]}\n";
  }
  std::ofstream(index_path, std::ios::binary) << zw::test::gzip(text);

  zw::test::FakeWiki wiki;
  std::string results = "[";
  for (int i = 0; i < 20; ++i)
    results += std::string(i ? "," : "") + R"({"owner":"lab","slug":"resistor-)" + std::to_string(i) +
               R"(","title":"Resistor","type":"hardware","match":{"tier":"listing","installs_and_downloads_30d":3}})";
  results += "]";
  wiki.route("GET", "/api/search",
             zw::test::Reply::json(200, R"({"query":{"text":"resistor"},"count":20,"total":20,"results":)" + results + "}"));
  wiki.route("GET", "/api/files-index", [index_path](const zw::test::Request& r) {
    if (r.header("If-None-Match") == "\"bench\"") return zw::test::Reply::empty(304);
    return zw::test::Reply::from_file(200, index_path, "application/gzip").with_header("ETag", "\"bench\"");
  });
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
