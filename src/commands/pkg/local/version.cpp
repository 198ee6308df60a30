/*
 * Rewrites the version in ./package.json: it parses the file, works out the new version from the
 * old one and replaces the file in a single atomic write. Whatever can refuse the edit comes
 * before that write, so a refusal leaves the file as it was.
 */
#include <sys/stat.h>

#include <fmt/core.h>

#include "commands/pkg/local/local.h"
#include "core/package/file_text.h"
#include "core/package/manifest.h"
#include "core/semver.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::pkg {

Result<int> cmd_pkg_version(std::string_view kind, const platform::AtomicWriteOptions& write) {
  const std::filesystem::path folder = ZW_TRY(current_folder());
  const std::filesystem::path path = folder / "package.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Error::format("no package.json in {}. Run this from a package source directory.",
                         platform::path_text(folder));
  const std::string text = ZW_TRY(pkg_detail::read_file_bytes(path));
  // The user's file: every number keeps its text through the edit.
  auto parsed = json::parse_user_file(text);
  if (!parsed) return package_json_parse_error(parsed.error().text());
  Json doc = std::move(*parsed);

  // A missing version, or one that is not a string, counts as 0.0.0, and `from` reports it that
  // way.
  std::string from = "0.0.0";
  if (doc.is_object())
    if (auto v = doc.find("version"); v != doc.end() && v->is_string()) from = v->get<std::string>();
  const std::string to = ZW_TRY(bump_version(from, kind));

  // A file holding just `null` is treated as an empty object; an array, string or number is
  // refused.
  if (doc.is_null()) doc = Json::object();
  if (!doc.is_object()) return Error("package.json is not a JSON object; its version cannot be set");
  // ordered_json keeps an existing key in its place and appends a new one last.
  doc["version"] = to;
  if (auto written = platform::write_file_atomic(path, json::pretty_user_file(doc) + "\n", write); !written) {
    // A system error number, when there is one, is returned as the plain system error; otherwise
    // the writer's own error is passed on.
    const int err = written.error().sys_errno();
    return err != 0 ? Error::from_errno(err) : std::move(written).error();
  }

  Json data = Json::object();
  data["from"] = from;
  data["to"] = to;
  output::print_ok(std::move(data));
  return 0;
}

}  // namespace zw::pkg
