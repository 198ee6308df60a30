// A stand-alone fake registry for bench/compare/release_compare: the single and the chunked asset upload
// of acme/tool (bodies counted, not kept) and, per version given on the command line, an asset
// listing whose one asset is served from a file. Prints its base address on one line and serves
// until its standard input closes. Built by bench/compare/release_compare (not part of the CMake build).
//
//   release_server VERSION FILE SHA256HEX [VERSION FILE SHA256HEX ...]
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

using zw::test::Reply;
using zw::test::Request;

int main(int argc, char** argv) {
  zw::test::FakeWiki wiki;
  wiki.keep_request_bodies(false);
  for (int i = 1; i + 2 < argc; i += 3) {
    const std::string version = argv[i], file = argv[i + 1], hex = argv[i + 2];
    const std::string url = "/dl/" + version + "/big.bin";
    wiki.route("GET", url, Reply::from_file(200, file, "application/octet-stream"));
    wiki.route("GET", "/api/packages/acme/tool/" + version + "/assets",
               Reply::json(200, R"({"assets":[{"filename":"big.bin","platform":"linux","arch":"x64","sha256":")" +
                                    hex + R"(","download_url":")" + url + R"("}]})"));
  }
  const std::string row = R"({"filename":"big.bin","platform":"linux","arch":"x64"})";
  wiki.fallback([&](const Request& r) {
    const std::string prefix = "/api/packages/acme/tool/";
    if (!r.path.starts_with(prefix)) return Reply::json(404, R"({"error":"no route"})");
    const std::string tail = r.path.substr(r.path.find("/assets") + 7);
    if (r.method == "POST" && tail.empty())
      return Reply::json(201, R"({"ok":true,"bytes":)" + std::to_string(r.body.size()) + R"(,"assets":[)" + row + "]}");
    if (r.method == "POST" && tail == "/upload-init") return Reply::json(200, R"({"upload_id":"u1"})");
    if (r.method == "PUT") return Reply::json(200, R"({"ok":true})");
    if (r.method == "POST" && tail.ends_with("/complete"))
      return Reply::json(200, R"({"ok":true,"assets":[)" + row + R"(],"owner":"acme","slug":"tool","version":"1.0.0"})");
    return Reply::json(404, R"({"error":"no route"})");
  });
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
