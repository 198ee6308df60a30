// A stand-alone fake wiki for bench/compare/discover_compare: a search for "usb" and a page listing whose
// cursor walk of 450 rows takes three requests (200, 200 and 50 rows). Prints its base address on
// one line and serves until its standard input closes. Built by bench/compare/discover_compare (not part of
// the CMake build).
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

using zw::test::Reply;
using zw::test::Request;

namespace {

std::string rows(int from, int n) {
  std::string out = "[";
  for (int i = from; i < from + n; ++i)
    out += std::string(i > from ? "," : "") + R"({"owner":"lab","slug":"p)" + std::to_string(i) +
           R"(","title":"Page )" + std::to_string(i) + R"(","type":"hardware","updated_at":"2025-03-01T12:00:00Z"})";
  return out + "]";
}

}  // namespace

int main() {
  zw::test::FakeWiki wiki;
  std::string results = "[";
  for (int i = 0; i < 20; ++i)
    results += std::string(i ? "," : "") + R"({"owner":"lab","slug":"usb-)" + std::to_string(i) +
               R"(","title":"USB hub","type":"hardware","match":{"tier":"listing","installs_and_downloads_30d":3}})";
  results += "]";
  wiki.route("GET", "/api/search",
             Reply::json(200, R"({"query":{"text":"usb"},"count":20,"total":20,"results":)" + results + "}"));
  wiki.route("GET", "/api/v1/pages", [](const Request& r) {
    const std::string q = r.query();
    if (q.find("cursor=B") != std::string::npos) return Reply::json(200, R"({"pages":)" + rows(400, 50) + "}");
    if (q.find("cursor=A") != std::string::npos)
      return Reply::json(200, R"({"pages":)" + rows(200, 200) + R"(,"next_cursor":"B"})");
    return Reply::json(200, R"({"pages":)" + rows(0, 200) + R"(,"next_cursor":"A","total":450})");
  });
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
