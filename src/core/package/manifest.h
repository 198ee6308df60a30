#pragma once
// A package source directory's manifest: package.json, else page.json, with its keys in file order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace zw {

struct Manifest {
  std::string file;  // "package.json" or "page.json", the name alone
  Json value;        // any JSON document; accessors answer "absent" unless it is an object
};

// Loads package.json, else page.json, of `dir`. Once package.json exists, page.json is never
// looked at, even when package.json cannot be read or parsed.
Result<Manifest> load_manifest(const std::filesystem::path& dir);

// "failed to parse package.json: {}" over the parser's message.
Error package_json_parse_error(std::string_view message);

// A top-level key's value when it is a JSON string; never converts numbers or booleans.
std::optional<std::string> manifest_str(const Manifest& manifest, std::string_view key);
std::optional<std::string> manifest_slug(const Manifest& manifest);
std::optional<std::string> manifest_version(const Manifest& manifest);

// Sets a top-level key to a string: an existing key keeps its place, a new one goes last.
// A document that is not an object is left alone.
void manifest_set(Manifest& manifest, std::string_view key, std::string_view text);

}  // namespace zw
