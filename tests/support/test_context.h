#pragma once
// A command context for a handler run in-process: a clock that stands still, standard input
// read from a string, and the home and working folders inside a temporary home.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "client/api_client.h"
#include "commands/common/context.h"
#include "platform/clock.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::test {

struct TestContext {
  platform::FakeClock clock;
  std::string input;        // what standard input holds; each read takes from its front
  std::size_t reads = 0;    // how many times standard input was read
  commands::Context context;

  TestContext(const ApiClient& client, const TempHome& home, std::string stdin_text = {},
              platform::Clock::WallTime now = platform::Clock::WallTime{std::chrono::seconds{1'700'000'000}})
      : clock(now), input(std::move(stdin_text)), context{.client = client, .clock = clock, .input = {},
                                                          .folders = folders_in(home), .cwd = home.path()} {
    context.input.read_all = [this](std::uint64_t max_bytes) -> Result<std::string> {
      ++reads;
      // Like a pipe: at most one byte past the cap, so the reader can tell the input was too long.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), max_bytes + 1));
      std::string taken = input.substr(0, n);
      input.erase(0, n);
      return taken;
    };
    context.input.read_line = [this]() -> Result<std::string> {
      ++reads;
      const std::size_t end = input.find('\n');
      std::string line = input.substr(0, end);
      input.erase(0, end == std::string::npos ? input.size() : end + 1);
      return line;
    };
  }
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  // HOME and the XDG folders inside `home`, with no password-database fallback.
  static platform::KnownFolders folders_in(const TempHome& home) {
    MapEnv env;
    for (auto& [name, value] : home.environment()) env.vars.emplace(name, value);
    return platform::KnownFolders(env.lookup(), [] { return std::optional<std::string>(); });
  }
};

}  // namespace zw::test
