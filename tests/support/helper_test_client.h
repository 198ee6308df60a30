#pragma once
// Shared pieces of the command-helper tests: a client pointed at a FakeWiki with no credentials
// from the machine, helper seams that record sleeps, notes and prompts, and (from
// support/run_in_child.h) a forked child for the paths that end the process.
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/common/body_checks.h"
#include "commands/page/comment_lines.h"
#include "commands/common/hard_delete.h"
#include "commands/common/helper_io.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "commands/common/read_errors.h"
#include "commands/common/recent_log.h"
#include "commands/scaffolds/scaffold_refs.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/fake_wiki.h"
#include "support/map_env.h"
#include "support/run_in_child.h"
#include "support/temp_home.h"

namespace zw::test {

// A client for `wiki` whose environment holds only HOME/XDG inside `home` and the given token.
struct WikiClient {
  Result<ApiClient> client = Error("not built");

  WikiClient(const FakeWiki& wiki, const TempHome& home, std::optional<std::string> token = "t0k") {
    MapEnv env;
    if (token) env.vars.emplace("ZORV_WIKI_TOKEN", *token);
    client = build_test_client(config_for(wiki.base_url()), sources_in_home(std::move(env), home));
  }
  const ApiClient& operator*() const { return *client; }
};

// Helper seams with a fake clock, standard error in memory and scripted answers to prompts.
struct FakeIo {
  platform::FakeClock clock;
  output::MemorySink err;
  std::deque<std::string> answers;  // each prompt takes the next; none left reads as end of input
  int prompts_read = 0;
  HelperIo io;

  explicit FakeIo(bool json_mode = false) {
    io.clock = &clock;
    io.err = &err;
    io.read_line = [this]() -> Result<std::string> {
      ++prompts_read;
      if (answers.empty()) return std::string();
      std::string a = answers.front();
      answers.pop_front();
      return a;
    };
    io.json_mode = json_mode;
  }

  std::vector<std::chrono::seconds> sleeps() const {
    std::vector<std::chrono::seconds> s;
    for (auto d : clock.sleeps()) s.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    return s;
  }
};

}  // namespace zw::test
