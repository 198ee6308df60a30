// The test suite's FakeWiki as a stand-alone server for the registry verbs' whole-process
// comparison: the search, versions, dist-tags and manifest routes of one package. Prints its base
// address on one line and serves until its standard input closes. Built by bench/compare/registry_compare.
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

int main() {
  using zw::test::Reply;
  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/search",
             Reply::json(200, R"({"results":[{"slug":"tool","owner":"acme","title":"Tool","installs_30d":12},)"
                              R"({"slug":"lib","owner":"acme","title":"Lib","installs_30d":3}],"total":2})"));
  wiki.route("GET", "/api/packages/acme/tool/versions",
             Reply::json(200, R"({"versions":[{"version":"1.0.0"},{"version":"1.1.0"}]})"));
  wiki.route("GET", "/api/packages/acme/tool/dist-tags", Reply::json(200, R"({"dist_tags":{"latest":"1.1.0"}})"));
  wiki.route("GET", "/api/packages/acme/tool/manifest",
             Reply::json(200, R"({"name":"tool","version":"1.1.0","deps_resolved":{"acme/lib":"2.0.0"}})"));
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
