#include "core/package/validation.h"

#include <array>
#include <string_view>
#include <sys/stat.h>

#include <fmt/core.h>

#include "core/package_files/package_files.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

namespace {

bool metadata_ok(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "<owner>/<slug>": some text before the first "/" and some after it.
bool owner_qualified(std::string_view key) {
  auto slash = key.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < key.size();
}

std::string suggested_slug(std::string_view key) {
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  return key.empty() ? std::string("<slug>") : std::string(key);
}

void check_description(const Json& value, std::vector<std::string>& out) {
  const Json* d = json::find(value, "description");
  if (!d) {
    out.emplace_back("description is required");
    return;
  }
  if (!d->is_string()) {
    out.emplace_back("description must be a string");
    return;
  }
  const std::string& raw = d->get_ref<const std::string&>();
  std::string_view trimmed = utf8::trim(raw);
  if (trimmed.empty()) {
    out.emplace_back("description is required (must be non-empty)");
  } else if (utf8::char_count(trimmed) < 20) {
    out.emplace_back("description must be at least 20 characters");
  }
  static constexpr std::array<std::string_view, 5> kPlaceholders = {"tbd", "wip", "todo", "placeholder",
                                                                    "initial commit"};
  std::string lower = utf8::to_lower(trimmed);
  for (auto word : kPlaceholders) {
    if (lower == word) {
      out.push_back(fmt::format("description must be meaningful (not \"{}\")", trimmed));
      break;
    }
  }
}

void check_dependency_sections(const Json& value, std::vector<std::string>& out) {
  for (const char* section : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const Json* deps = json::find(value, section);
    if (!deps || !deps->is_object()) continue;
    for (auto it = deps->begin(); it != deps->end(); ++it) {
      const std::string& key = it.key();
      if (owner_qualified(key)) continue;
      out.push_back(fmt::format(
          "{} key '{}' must be owner-qualified as <owner>/{} (slugs are per-owner; a bare ref is ambiguous)", section,
          key, suggested_slug(key)));
    }
  }
}

void check_platform_dependencies(const Json& value, std::vector<std::string>& out) {
  const Json* pd = json::find(value, "platformDependencies");
  if (!pd) return;
  if (!pd->is_object()) {
    out.emplace_back("platformDependencies must be an object keyed by platform (windows|macos|linux|any)");
    return;
  }
  for (auto it = pd->begin(); it != pd->end(); ++it) {
    const std::string& platform = it.key();
    if (platform != "windows" && platform != "macos" && platform != "linux" && platform != "any") {
      out.push_back(fmt::format(
          "platformDependencies key '{}' is not a platform the registry resolves for (windows|macos|linux|any)",
          platform));
    }
    if (!it.value().is_object()) {
      out.push_back(fmt::format("platformDependencies.{} must be a map of <owner>/<slug> to a version range", platform));
      continue;
    }
    for (auto dep = it.value().begin(); dep != it.value().end(); ++dep) {
      const std::string& key = dep.key();
      if (owner_qualified(key)) continue;
      out.push_back(fmt::format(
          "platformDependencies.{} key '{}' must be owner-qualified as <owner>/{} (slugs are per-owner; a bare ref "
          "is ambiguous)",
          platform, key, suggested_slug(key)));
    }
  }
}

void check_app_or_skill(const Json& value, const std::filesystem::path& dir, std::vector<std::string>& out) {
  const Json* scripts = json::find(value, "scripts");
  auto script = [&](std::string_view key) -> std::optional<std::string> {
    return scripts ? json::string_field(*scripts, key) : std::nullopt;
  };
  if (script("install") != "./install.sh") out.emplace_back("scripts.install must be \"./install.sh\"");
  if (script("uninstall") != "./uninstall.sh") out.emplace_back("scripts.uninstall must be \"./uninstall.sh\"");
  if (!metadata_ok(dir / "install.sh")) out.emplace_back("install.sh missing from project root");
  if (!metadata_ok(dir / "uninstall.sh")) out.emplace_back("uninstall.sh missing from project root");

  const Json* install = json::find(value, "install");
  auto binary = install ? json::string_field(*install, "binary_path") : std::nullopt;
  if (!binary) return;
  std::string_view rel = *binary;
  // An absolute or home-relative path is the script's business, not the package's.
  if (rel.starts_with('/') || rel.starts_with('~')) return;
  while (rel.starts_with("./")) rel.remove_prefix(2);
  // In the package means inside its folder, lexically and through links: "../bin" is not.
  const std::optional<std::filesystem::path> inside = contained_package_path(dir, rel);
  if (!inside || !metadata_ok(*inside)) {
    out.push_back(fmt::format(
        "install.binary_path \"{}\" is declared but not in the package: ship the binary (or fix the path)", *binary));
  }
}

}  // namespace

std::vector<std::string> validate_manifest(const Manifest& manifest, const std::filesystem::path& dir) {
  std::vector<std::string> out;
  const Json& value = manifest.value;
  if (!json::string_field(value, "slug")) out.emplace_back("slug is required");
  if (!json::string_field(value, "version")) out.emplace_back("version is required");
  auto type = json::string_field(value, "type");
  if (!type) out.emplace_back("type is required");
  check_description(value, out);
  if (!json::find(value, "dependencies")) out.emplace_back("dependencies is required (use {} if none)");
  check_dependency_sections(value, out);
  check_platform_dependencies(value, out);
  if (type == "app" || type == "skill") check_app_or_skill(value, dir, out);
  return out;
}

}  // namespace zw
