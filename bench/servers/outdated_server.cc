// The test suite's FakeWiki as a stand-alone server for the `pkg outdated` whole-process
// comparison: the update check of the installed packages. Prints its base address on one line
// and serves until its standard input closes. Built by bench/compare/outdated_compare.
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

int main() {
  using zw::test::Reply;
  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/packages/check",
             Reply::json(200, R"({"updates":[{"name":"acme/tool","current":"1.0.0","latest":"1.2.0"}]})"));
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
