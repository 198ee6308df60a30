#pragma once
// What `repo pull` uses to read the wiki's listings and write the working copy.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tree_write.h"
#include "support/json.h"

namespace zw::repo {

struct ListedFile {
  std::string path;
  std::string hash;  // empty when the listing gave none: always fetched, written unchecked
  bool executable = false;  // carried, never applied
};

// Reads one listing reply. The first listing names entries by `path` (else `name`); a folder
// listing (`folder` given) by `name` alone under that folder. Paths that are absolute, name a
// drive, or hold an empty, ".", ".." or control-character component are dropped. Folders go to
// `folders`, everything else to `files`.
void read_pull_listing(const Json& reply, const std::string* folder, std::vector<ListedFile>& files,
                       std::vector<std::string>& folders);

}  // namespace zw::repo
