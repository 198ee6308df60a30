// Fork and sync replies as their printers read them, and `--resolve` entries that name no local file.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/repo/fork/fork_sync.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  const std::string reference(f[0]);
  // Entries split at newlines; an "@" choice would read a file, so those are left out.
  std::vector<std::string> entries;
  std::string_view rest = f[1];
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string entry(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && eq + 1 < entry.size() && entry[eq + 1] == '@') continue;
    entries.push_back(std::move(entry));
  }
  if (auto map = repo::parse_resolve_args(entries)) {
    fuzz::require(map->is_object() && map->size() <= entries.size());
    for (const auto& [path, value] : map->items())
      fuzz::require(!path.empty() && !path.starts_with("./") && (value == "fork" || value == "source"));
  }
  auto reply = json::parse(f[2]);
  if (!reply) return 0;
  const repo::ForkLines forks = repo::print_forks(*reply);
  fuzz::require(!forks.lines.empty());
  fuzz::require(repo::fork_push_note(*reply).size() <= 1);
  (void)repo::print_sync_result(*reply, reference);
  const Hints conflicts = repo::print_sync_conflicts(*reply, reference);
  fuzz::require(!conflicts.empty() && conflicts.front().code == "SYNC_CONFLICT");
  return 0;
}
