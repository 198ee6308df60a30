// The test suite's FakeWiki as a stand-alone server for whole-process comparisons: it answers
// GET /api/x with a small JSON object (and a page's branch listing, and part lookups), prints its base address on one line and serves until its
// standard input closes. Built by bench/api_compare (not part of the CMake build).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_wiki.h"

int main() {
  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/x", zw::test::Reply::json(200, R"({"id":"x","name":"resistor","count":3})"));
  wiki.route("GET", "/api/pages/acme/widget/branches",
             zw::test::Reply::json(200, R"({"default":"main","branches":[{"name":"main"},{"name":"feat"}]})"));
  // Part lookup: one found row per asked id.
  wiki.route("GET", "/api/parts", [](const zw::test::Request& r) {
    const std::string query = r.query();
    const std::string ids = query.starts_with("ids=") ? query.substr(4) : std::string();
    std::string body = R"({"parts":[)";
    std::size_t start = 0;
    for (bool first = true; start <= ids.size(); first = false) {
      const std::size_t end = std::min(ids.find(',', start), ids.size());
      const std::string id = ids.substr(start, end - start);
      if (!first) body += ',';
      body += R"({"asked":")" + id + R"(","zorv_number":")" + id +
              R"(","mpn":"LM358","manufacturer":"Texas Instruments","package":"SOIC-8","page":"ti/lm358"})";
      start = end + 1;
    }
    body += "]}";
    return zw::test::Reply::json(200, body);
  });
  wiki.route("GET", "/api/pages/acme/bolt",
             zw::test::Reply::json(200, R"({"page":{"public_id":"pg_bolt","owner":"acme","slug":"bolt","type":"app",
               "thumbnail":"/t/bolt.png","readme":"# Bolt"},"stars":4})"));
  // Batch visibility: every call updates its refs; GET /bench/visibility-calls counts the calls so far.
  wiki.route("POST", "/api/pages/batch/visibility", zw::test::Reply::json(200, R"({"updated":100,"results":[]})"));
  wiki.route("GET", "/bench/visibility-calls", [&wiki](const zw::test::Request&) {
    return zw::test::Reply::json(200, std::to_string(wiki.requests_to("POST", "/api/pages/batch/visibility").size()));
  });
  std::cout << wiki.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
