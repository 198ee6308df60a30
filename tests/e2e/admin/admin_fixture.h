#pragma once
// The `admin` end-to-end fixture: a signed-in user against the fake wiki.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/envelope.h"

namespace zw::test {

struct AdminE2E : SignedInE2E {
  // `admin` with the words, in human mode.
  CliResult run(std::vector<std::string> words) const {
    words.insert(words.begin(), "admin");
    return cli().run(words);
  }
  // The same under --json, with the envelope from standard output (status 0) or standard error.
  Json json_run(std::vector<std::string> words, CliResult* result = nullptr) const {
    words.insert(words.begin(), {"admin"});
    words.push_back("--json");
    CliResult r = cli().run(words);
    if (result != nullptr) *result = r;
    EXPECT_EQ(r.status == 0 ? r.err : r.out, "") << r;
    return parse_json(r.status == 0 ? r.out : r.err);
  }
};

}  // namespace zw::test
