// The test suite's FakeWiki as a stand-alone server for whole-process comparisons: it answers
// GET /api/x with a small JSON object (and a page's branch listing), prints its base address on one line and serves until its
// standard input closes. Built by bench/api_compare (not part of the CMake build).
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_wiki.h"

int main() {
  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/x", zw::test::Reply::json(200, R"({"id":"x","name":"resistor","count":3})"));
  wiki.route("GET", "/api/pages/acme/widget/branches",
             zw::test::Reply::json(200, R"({"default":"main","branches":[{"name":"main"},{"name":"feat"}]})"));
  wiki.route("GET", "/api/pages/acme/bolt",
             zw::test::Reply::json(200, R"({"page":{"public_id":"pg_bolt","owner":"acme","slug":"bolt","type":"app",
               "thumbnail":"/t/bolt.png","readme":"# Bolt"},"stars":4})"));
  std::cout << wiki.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
