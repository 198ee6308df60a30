#pragma once
// What a model build wait follows (filled by its caller) and what it gives back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/hint.h"
#include "support/json.h"

namespace zw::model {

struct ModelWait {
  std::optional<std::uint64_t> build;  // follow exactly this build
  std::optional<std::uint64_t> after;  // only builds with a larger id count
  std::vector<std::string> commits;    // commit ids a push created
  bool publish_builds_only = false;    // only builds whose trigger is "publish" (or has none)
  std::optional<Json> policy;          // the page's build policy read before a write
  // Whole seconds, as given (up to 18446744073709551615); the wait caps them before any clock
  // arithmetic, while texts and data show them unchanged.
  std::uint64_t timeout = 0;
  std::uint64_t appear = 0;  // how long a matching build may take to show up
  bool is_write = false;     // the wait follows a push or a publish: failures to follow are softened
};

struct WaitOutcome {
  std::vector<std::string> lines;  // for standard output, without line breaks
  Hints hints;
  Json data = Json::object();  // first key "outcome"; always holds "exit"
  std::uint32_t exit = 0;
};

}  // namespace zw::model
