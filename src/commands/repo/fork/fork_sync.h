#pragma once
// What `repo fork`, `repo forks` and `repo sync` show of the wiki's replies, and the `--resolve`
// entries of a sync turned into the object that settles conflicting files.
#include <string>
#include <vector>

#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::repo {

struct ForkLines {
  std::vector<std::string> lines;
  Hints hints;
};

// The lines of a forks listing, with FORKS_HIDDEN when fewer forks are listed than counted.
ForkLines print_forks(const Json& reply);

// FORKED after a fork, when both the fork and its source are known.
Hints fork_push_note(const Json& reply);

// The `--resolve` entries, checked and read (local files included) in order; every refusal ends
// with "Nothing was sent.".
Result<Json> parse_resolve_args(const std::vector<std::string>& entries);

struct SyncLine {
  std::string line;
  Hints hints;
};
// The result line of a sync that went through; `reference` as typed.
SyncLine print_sync_result(const Json& reply, const std::string& reference);

// SYNC_CONFLICT followed by one SYNC_CONFLICT_FILE per conflicting file.
Hints print_sync_conflicts(const Json& reply, const std::string& reference);

// "--resolve {path}=source" for each path, in order.
std::vector<std::string> resolve_source_args(const std::vector<std::string>& paths);

}  // namespace zw::repo
