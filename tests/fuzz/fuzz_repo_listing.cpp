// A repository listing reply as pull reads it: the first listing and a folder listing. Every path
// it keeps must be one the working copy may hold.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/repo/repo_files.h"
#include "commands/repo/repo_pull.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  auto body = json::parse(f[1]);
  if (!body) return 0;
  const std::string folder(f[0]);
  for (const std::string* in : {static_cast<const std::string*>(nullptr), &folder}) {
    std::vector<repo::ListedFile> files;
    std::vector<std::string> folders;
    repo::read_pull_listing(*body, in, files, folders);
    for (const auto& file : files) fuzz::require(repo::is_safe_listed_path(file.path));
    for (const auto& d : folders) fuzz::require(repo::is_safe_listed_path(d));
  }
  return 0;
}
