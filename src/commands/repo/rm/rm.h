#pragma once
// `repo rm`: the path checks made before anything is sent, the one-file delete, the bulk delete
// in one commit, and the result print both roads share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/api_client.h"
#include "commands/repo/repo_args.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::repo {

inline constexpr std::size_t kRmMaxPaths = 2000;

// POST /api/pages/{reference}/files/delete with {paths, message?}; the status is not judged.
Result<JsonReply> remove_repo_paths(const ApiClient& client, std::string_view reference,
                                    const std::vector<std::string>& paths, const std::optional<std::string>& message);

// TOO_MANY_PATHS for `count` paths.
Hint rm_too_many_paths(std::size_t count);

// The result of a removal; a status outside 200-299 is the reply's error, printed.
Result<void> print_rm_result(std::uint16_t status, Json reply, std::string_view reference);

// What the checks decided before anything is sent.
struct RmPlan {
  std::vector<std::string> paths;  // normalized, empty ones dropped, in order
  bool one_file = false;           // the DELETE of one file, else the bulk road
};
struct RmRefusal {
  Json data;
  Hint hint;
};
// The path list and its road, or the first refusal (in the order: none left, "..", page.json,
// too many).
std::variant<RmPlan, RmRefusal> plan_repo_rm(const Rm& rm);

Result<int> run_rm(const Rm& rm, const ApiClient& client);

}  // namespace zw::repo
