// The working copy's pull record as pull reads it back: every entry it keeps is a plain relative
// path outside the record's own folder with a 40-digit lower-case hash, and it writes back as it read.
#include <cstdint>
#include <string>

#include "commands/repo/pull_record.h"
#include "commands/repo/repo_files.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto record = repo::parse_pulled_record(fuzz::text(data, size));
  if (!record) return 0;
  for (const auto& [path, hash] : *record) {
    fuzz::require(repo::is_safe_listed_path(path) && !repo::is_pull_folder_path(path));
    fuzz::require(hash.size() == 40 && hash.find_first_not_of("0123456789abcdef") == std::string::npos);
  }
  auto again = repo::parse_pulled_record(repo::pulled_record_text(*record));
  fuzz::require(again && *again == *record);
  return 0;
}
