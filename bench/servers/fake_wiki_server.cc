// The test suite's FakeWiki as a stand-alone server for whole-process comparisons: it answers
// GET /api/x with a small JSON object (and a page's branch listing, part lookups, a page's models,
// batch merges, a page's public check, attachment uploads, 60 page thumbnails, a board's BOM, a page's
// forks and a fork's sync), prints its base address on one line and serves until its standard input
// closes. Built by bench/compare/api_compare (not
// part of the CMake build).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "support/fake_wiki.h"
#include "serve.h"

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
  // A page whose registry builds models: what it serves, and a build that never ends.
  wiki.route("GET", "/api/pages/acme/r1/models",
             zw::test::Reply::json(200, R"({"page":{"owner":"acme","slug":"r1"},"updatedAt":"2025-03-01T12:34:56Z",
               "policy":{"buildsThisPage":true,"refuseMoleculeModels":true,"generatedPaths":["r1.glb"]},
               "models":[{"slot":"model","path":"r1.glb","size":1048576,"sha256":"0123456789abcdef","build":42,
               "origin":"pipeline"},{"slot":"web","path":"r1-web.glb","size":40960,"build":41,"origin":"pipeline"}]})"));
  wiki.route("GET", "/api/pages/acme/r1/models/builds",
             zw::test::Reply::json(200, R"({"builds":[{"id":43,"status":"running","trigger":"push",
               "job":{"state":"building"}},{"id":42,"status":"passed","trigger":"push","ms":12345}]})"));
  // Batch merges: every merge sent goes through.
  wiki.route("POST", "/api/pages/batch/merge", [](const zw::test::Request& r) {
    std::string results;
    for (std::size_t at = r.body.find(R"("from":")"); at != std::string::npos; at = r.body.find(R"("from":")", at + 1)) {
      const std::size_t start = at + 8;
      const std::string from = r.body.substr(start, r.body.find('"', start) - start);
      if (!results.empty()) results += ',';
      results += R"({"from":")" + from + R"(","into":"acme/keep","ok":true,"dependents":0})";
    }
    return zw::test::Reply::json(200, R"({"results":[)" + results + "]}");
  });
  // Attachments: the public check of a private page, and uploads kept without their bytes.
  wiki.keep_request_bodies(false);
  wiki.route("GET", "/api/pages/acme/widget",
             zw::test::Reply::json(200, R"({"page":{"owner":"acme","slug":"widget","visibility":"private"}})"));
  wiki.route("POST", "/api/pages/acme/widget/attachments", [](const zw::test::Request& r) {
    return zw::test::Reply::json(200, R"({"url":"/att/big.zip","bytes":)" + std::to_string(r.body.size()) + "}");
  });
  // Thumbnails of acme/t0 to acme/t59: the picture question answers at once with a 302, the
  // picture itself after 200 ms.
  for (int i = 0; i < 60; ++i) {
    const std::string file = "/files/t" + std::to_string(i) + ".png";
    wiki.route("GET", "/api/pages/acme/t" + std::to_string(i) + "/thumbnail", zw::test::Reply::redirect(302, file));
    wiki.route("GET", file, [](const zw::test::Request&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return zw::test::Reply::bytes(200, std::string("\x89PNG\r\n\x1A\n", 8) + std::string(2000, '\0'), "image/png");
    });
  }
  // Batch visibility: every call updates its refs; GET /bench/visibility-calls counts the calls so far.
  wiki.route("POST", "/api/pages/batch/visibility", zw::test::Reply::json(200, R"({"updated":100,"results":[]})"));
  wiki.route("GET", "/bench/visibility-calls", [&wiki](const zw::test::Request&) {
    return zw::test::Reply::json(200, std::to_string(wiki.requests_to("POST", "/api/pages/batch/visibility").size()));
  });
  // A page's forks and a fork's sync.
  wiki.route("GET", "/api/pages/acme/widget/forks",
             zw::test::Reply::json(200, R"({"owner":"acme","slug":"widget","count":3,"forks":[)"
                                        R"({"owner":"ann","slug":"widget","visibility":"public","forked_at":"2026-01-02T03:04:05Z","star_count":2},)"
                                        R"({"owner":"bob","slug":"widget","visibility":"public","forked_at":"2026-01-03T03:04:05Z"}]})"));
  wiki.route("POST", "/api/pages/acme/widget/sync",
             zw::test::Reply::json(200, R"({"result":"merged","source":{"owner":"root","slug":"widget"},)"
                                        R"("commit":"0123456789abcdef0123456789abcdef01234567","ahead":1})"));
  // A board's BOM of 10,000 lines, as the wiki reads it.
  {
    std::string body = R"({"path":"bom.csv","lines":[)";
    for (int i = 0; i < 10'000; ++i) {
      if (i != 0) body += ',';
      body += R"({"references":["R)" + std::to_string(i) + R"("],"quantity":1,"value":"10k","package":"0603",)" +
              R"("manufacturer":"Yageo","mpn":"RC0603FR-0710KL","zorv_number":"Z-)" + std::to_string(i % 200) +
              R"(","unit_price":0.0021,"source":{"vendor":"lcsc","part_number":"C25804"}})";
    }
    body += R"(],"totals":{"lines":10000,"parts":200,"on_wiki":10000,"cost":21,"priced_lines":10000,)"
            R"("placed_lines":10000}})";
    wiki.route("GET", "/api/pages/acme/board/bom", zw::test::Reply::json(200, body));
  }
  // Brand-guide commits: the body is read and answered, not kept.
  wiki.route("POST", "/api/pages/acme/brand/files", zw::test::Reply::json(200, R"({"ok":true})"));
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
