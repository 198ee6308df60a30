#pragma once
// `pr create`: a branch, fork or file-set pull request, and the pieces of its request body.
#include <string>
#include <string_view>

namespace zw::pr {

// The repository path of a file-set entry: every leading "./" removed, then "\" turned into "/".
std::string file_set_path(std::string_view typed);

}  // namespace zw::pr
