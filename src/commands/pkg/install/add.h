#pragma once
// `pkg add`: records the references as dependencies in the current folder's package.json, then
// installs them with the same arguments.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "client/api_client.h"
#include "commands/pkg/install_args.h"
#include "support/error.h"

namespace zw::pkg {

struct AddSeams {
  std::optional<std::filesystem::path> folder;                      // the current folder when absent
  std::function<Result<void>(int fd, std::string_view bytes)> writer;  // the file writer's default when empty
};

Result<int> cmd_pkg_add(const InstallArgs& args, const ApiClient& client, const AddSeams& seams = {});

}  // namespace zw::pkg
