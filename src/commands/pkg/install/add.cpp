#include "commands/pkg/install/add.h"

#include <sys/stat.h>

#include <string>

#include "client/page_ref.h"
#include "commands/pkg/install/install.h"
#include "core/package/file_text.h"
#include "core/package/store.h"
#include "platform/atomic_write.h"
#include "support/json_util.h"

namespace zw::pkg {

Result<int> cmd_pkg_add(const InstallArgs& args, const ApiClient& client, const AddSeams& seams) {
  ZW_TRY_VOID(open_store());
  const std::filesystem::path folder = seams.folder ? *seams.folder : std::filesystem::current_path();
  const std::filesystem::path path = folder / "package.json";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return Error("no package.json in this directory. Run this from a package source dir.");
  // Regular files only: a FIFO or a folder of that name is a read error, never a wait.
  const std::string text = ZW_TRY(pkg_detail::read_file_bytes(path));
  // The user's file: every number keeps its text through the edit.
  Json manifest = ZW_TRY(json::parse_user_file(text));

  const char* section = args.dev ? "devDependencies" : "dependencies";
  for (const std::string& ref : args.refs) {
    const PackageSpec spec = split_package_spec(ref);
    // A root or section that is not an object is left as it is; the install still runs.
    if (!manifest.is_object()) continue;
    if (!manifest.contains(section)) manifest[section] = Json::object();
    Json& deps = manifest[section];
    if (!deps.is_object()) continue;
    deps[spec.name] = spec.version == "latest" ? std::string("*") : spec.version;
  }

  // Atomic: a failed write leaves the old file whole, a linked package.json stays a link and
  // the file keeps its mode.
  platform::AtomicWriteOptions options;
  if (seams.writer) options.writer = seams.writer;
  ZW_TRY_VOID(platform::write_file_atomic(path, json::pretty_user_file(manifest) + "\n", options));
  return cmd_pkg_install(args, client);
}

}  // namespace zw::pkg
