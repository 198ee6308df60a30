#pragma once
// The `library` end-to-end fixture: a signed-in user against the fake wiki.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/envelope.h"

namespace zw::test {

struct LibraryE2E : SignedInE2E {
  CliResult run(const std::vector<std::string>& args) const { return cli().run(args); }
  // The line under --json, with its envelope from standard output (status 0) or standard error.
  Json envelope(const CliResult& r) const { return parse_json(r.status == 0 ? r.out : r.err); }

  // The list reply with libraries named as given, each {"ref": ref, "name": name}.
  void serve_list(const std::string& libraries_json) {
    wiki.route("GET", "/api/libraries", Reply::json(200, R"({"data":{"libraries":)" + libraries_json + "}}"));
  }
};

}  // namespace zw::test
