/*
 * Turns the reply to a conflicted rebase or merge into hints for the user. The conflicting paths
 * are gathered first, since both the message and the attached data are built from them. The code
 * then picks the wording, and the server's own hints follow the error.
 */
#include "commands/common/merge_conflicts.h"

#include <string>
#include <vector>

#include <fmt/core.h>

#include "hints/hints.h"

namespace zw {

Hints report_merge_conflicts(const Json& reply, std::string_view code, std::string_view reference,
                             std::string_view branch) {
  std::vector<std::string> paths;
  // A reply of another shape leaves paths empty, and entries that are not strings are skipped;
  // neither is an error.
  if (reply.is_object())
    if (auto it = reply.find("conflicts"); it != reply.end() && it->is_array())
      for (const Json& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());

  std::string listed;
  for (const std::string& p : paths) listed += (listed.empty() ? "" : ", ") + p;
  if (paths.empty()) listed = "(paths not reported)";

  std::string message;
  std::string action;
  if (code == "REBASE_CONFLICT") {
    message = fmt::format("rebase of '{}' hit conflicts in: {}", branch, listed);
    // {0} is the reference and {1} the branch, while <path> and <default> stay in the text for the
    // user to fill in.
    action = fmt::format(
        "read each path at both refs (`zorv-wiki repo show {0} <path> --ref {1}` and `--ref <default>`); then either "
        "push a version of the path to '{1}' whose conflicting hunk MATCHES the default's and merge (skip the "
        "rebase), or `zorv-wiki branch delete {0} {1}` and recreate it off the current default with the change redone",
        reference, branch);
  } else {
    message = fmt::format("merge of '{}' hit conflicts in: {}; the PR stays open", branch, listed);
    action = fmt::format(
        "read each path at both refs (`zorv-wiki repo show {0} <path> --ref {1}` and `--ref <default>`); push a "
        "version to '{1}' whose conflicting hunk MATCHES the default's, then merge again; or `zorv-wiki branch delete "
        "{0} {1}`, recreate it off the current default, redo the change, and open a fresh PR. A rebase re-replays the "
        "original commit and hits the same conflict",
        reference, branch);
  }

  Hint hint = hints::make_hint_owned(HintLevel::error, code, std::move(message));
  hint.action = std::move(action);
  // Data is attached only when paths are known, so the "(paths not reported)" wording never
  // appears there as a path.
  if (!paths.empty()) {
    Json data = Json::object();
    data["conflicts"] = paths;
    hint.data = std::move(data);
  }
  Hints out{std::move(hint)};
  for (Hint& h : hints::server_hints(reply)) out.push_back(std::move(h));
  return out;
}

}  // namespace zw
