// A stand-alone FakeWiki for bench/api_big_compare: GET /api/big answers with a JSON reply of about
// the size given in MiB (default 50): one object holding a list of part records with text, escapes,
// accented letters, integers, fractions, nested objects and nulls, much as a listing of the wiki's
// looks. Prints its base address on one line and serves until its standard input closes. Not part of
// the CMake build.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/fake_wiki.h"

int main(int argc, char** argv) {
  const std::size_t target = static_cast<std::size_t>(argc > 1 ? std::atol(argv[1]) : 50) * 1024 * 1024;
  std::string body = R"({"total":0,"page":{"owner":"acme","slug":"parts"},"items":[)";
  body.reserve(target + 4096);
  char record[1024];
  for (long i = 0; body.size() < target; ++i) {
    const int n = std::snprintf(
        record, sizeof record,
        R"(%s{"id":"part-%07ld","name":"Résistance %ld Ω \"carbon\" — 0603","value":%ld,"tolerance":0.0%ld,)"
        R"("price":%ld.%04ld,"tags":["smd","0603","e%ld"],"stock":{"lcsc":%ld,"digikey":null,"ratio":1.5e-%ld},)"
        R"("active":%s,"note":"line one\nline two\tand a tab, caf\u00e9 \/ slash","updated":"2026-01-02T03:04:05Z"})",
        i == 0 ? "" : ",", i, i % 1000, i * 37, i % 9 + 1, i % 100, i % 10000, i % 96, i * 13 % 5000, i % 20 + 1,
        i % 3 == 0 ? "true" : "false");
    body.append(record, static_cast<std::size_t>(n));
  }
  body += "]}";

  zw::test::FakeWiki wiki;
  wiki.keep_request_bodies(false);
  wiki.route("GET", "/api/big", zw::test::Reply::json(200, body));
  std::cout << wiki.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
