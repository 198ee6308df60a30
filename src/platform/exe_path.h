#pragma once
// The running executable's path and the names of the files self-update keeps beside it.
#include <filesystem>

#include "support/error.h"

namespace zw::platform {

// The running executable (/proc/self/exe).
Result<std::filesystem::path> executable_path();

enum class SideFile {
  old_exe,  // `<exe>.old.exe`: the previous binary, set aside by an update
  new_exe,  // `<exe>.new`: the downloaded binary before it takes the executable's place
};

// The side file of `exe`; start-up and self-update both name these files through here.
std::filesystem::path side_file(const std::filesystem::path& exe, SideFile which);

}  // namespace zw::platform
