#pragma once
// Who owns what a run writes into another user's files and folders. A run as root (sudo -E, a
// root shell with the user's HOME) must leave the user's agent settings readable by the user:
// a rewritten file keeps its owner and group, and a file or folder the run creates takes the
// owner and group of the folder it is made in.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "support/error.h"

namespace zw::platform {

// Gives the open file `fd`, about to replace `target`, the owner and group of `target` (or,
// when `target` does not exist, of its folder). Nothing to do when they are the running user's
// already. When the change fails and `target` exists and belongs to another user, the error
// "{shown} belongs to another user; left as it is"; any other failure is no error.
Result<void> take_target_owner(int fd, const std::filesystem::path& target, std::string_view shown);

// Gives `path` (a file or folder this run just created, not followed when it is a link) the
// owner and group of its folder when they differ. Best effort: only a privileged run can.
void take_folder_owner(const std::filesystem::path& path);

// create_folders, and each folder it made takes the owner and group of the folder above it.
Result<void> create_folders_owned(const std::filesystem::path& folder);

}  // namespace zw::platform
