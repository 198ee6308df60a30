#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/core.h>

#include "commands/pkg/pack_notes.h"
#include "commands/pkg/local/local.h"
#include "commands/pkg/publish/notes.h"
#include "core/archive_safety.h"
#include "core/integrity.h"
#include "core/package/manifest.h"
#include "core/package/validation.h"
#include "core/package_files/package_files.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/safe_name.h"

namespace zw::pkg {

namespace {

// An earlier tarball of this package: a gzip tar whose package.json names the same package.
bool is_earlier_tarball(const std::filesystem::path& path, const Manifest& manifest) {
  auto bytes = tarball_member(path, "package.json", std::size_t{1} << 20);
  if (!bytes) return false;
  auto packed = json::parse(*bytes);
  if (!packed || !packed->is_object()) return false;
  for (const char* key : {"name", "slug"}) {
    const Json* mine = json::find(manifest.value, key);
    const Json* theirs = json::find(*packed, key);
    if ((mine == nullptr) != (theirs == nullptr) || (mine && *mine != *theirs)) return false;
  }
  return true;
}

// A pack takes seconds; a partial this old beside the output belongs to no running pack.
constexpr int kStalePartialMinutes = 15;

std::uint64_t count_skill_files(std::span<const std::string> paths) {
  return static_cast<std::uint64_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) {
    return p == "SKILL.md" || p.ends_with("/SKILL.md");
  }));
}

// "{org or owner}/{slug}", the slug alone without either, nothing without a slug.
std::optional<std::string> skill_layout_ref(const Manifest& m) {
  auto slug = manifest_str(m, "slug");
  if (!slug) return std::nullopt;
  auto org = manifest_str(m, "org");
  if (!org) org = manifest_str(m, "owner");
  return org ? fmt::format("{}/{}", *org, *slug) : *slug;
}

std::optional<Hint> media_excluded_hint(const std::filesystem::path& dir, std::span<const std::string> media) {
  if (media.empty()) return std::nullopt;
  std::uint64_t total = 0;
  std::string list;
  for (const auto& path : media) {
    struct stat st {};
    if (::stat((dir / path).c_str(), &st) == 0 && st.st_size > 0) total += static_cast<std::uint64_t>(st.st_size);
    if (!list.empty()) list += ", ";
    list += path;
  }
  Hint hint = hints::make_info_hint("MEDIA_EXCLUDED",
                                    fmt::format("kept {} page-asset media file(s) ({} KB) out of the tarball: {}",
                                                media.size(), (total + 512) / 1024, list));
  return hints::add_hint_action(
      std::move(hint), "hero/screenshots/videos are page assets, not install payload; --include-media to keep them");
}

}  // namespace

Result<int> cmd_pkg_pack(const std::optional<std::string>& out, bool include_media) {
  const std::filesystem::path dir = ZW_TRY(current_folder());
  const Manifest manifest = ZW_TRY(load_manifest(dir));
  if (auto problems = validate_manifest(manifest, dir); !problems.empty()) return manifest_problems_end(problems);
  const std::string slug = manifest_str(manifest, "slug").value_or("package");
  const std::string version = manifest_str(manifest, "version").value_or("0.0.0");

  std::filesystem::path output;
  if (out) {
    const std::filesystem::path given(*out);
    output = given.is_absolute() ? given : dir / given;
  } else {
    const std::string name = fmt::format("{}-{}.tgz", slug, version);
    ZW_TRY_VOID(check_safe_name("tarball", name, "the manifest"));
    output = dir / name;
  }

  // One walk for the whole run: the output check below and the packer read the same list.
  const PackageFileList list = build_package_file_list(dir, manifest.value);

  // A tarball written over a file the package ships would destroy that file: refused, nothing written.
  // An earlier tarball of this package there is what --out is for: it is replaced, never packed.
  // Any other gzip file (a shipped data file) is refused like any other shipped file.
  if (out) {
    struct stat out_st {};
    if (::stat(output.c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode) && !is_earlier_tarball(output, manifest))
      for (const PackageEntry& shipped : list.selected) {
        struct stat st {};
        if (::stat((dir / shipped.raw).c_str(), &st) == 0 && st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino)
          return Error::format("--out {} is the package's own file {}, which the tarball would replace; choose an "
                               "output path outside what the package ships. Nothing was written",
                               platform::path_text(output), shipped.text);
      }
  }
  // What a killed pack left beside its output: only partials older than any pack still running.
  platform::sweep_orphan_temps_of(output, "partial",
                                  platform::run_start_time() - std::chrono::minutes(kStalePartialMinutes));

  PackageFileOptions options;
  options.include_media = include_media;
  PackageFiles packed = ZW_TRY(collect_package_files(dir, slug, version, list, manifest.value, output, options));

  struct stat st {};
  if (::stat(packed.tarball.c_str(), &st) != 0) {
    Error e = Error::from_errno(errno);
    e.push_context(fmt::format("reading the size of {}", platform::path_text(packed.tarball)));
    return e;
  }
  std::string digest = ZW_TRY(sha256_file_hex(packed.tarball));
  if (digest.starts_with(kIntegrityPrefix)) digest.erase(0, kIntegrityPrefix.size());

  Hints hints;
  auto add = [&hints](std::optional<Hint> h) {
    if (h) hints.push_back(std::move(*h));
  };
  const std::optional<std::string> ref = skill_layout_ref(manifest);
  add(hints::make_skill_layout_hint(count_skill_files(packed.files), count_skill_files(packed.dev_skills),
                             count_skill_files(packed.publish_skills),
                             ref ? std::optional<std::string_view>(*ref) : std::nullopt));
  add(hints::make_empty_deps_hint(manifest.value, manifest_str(manifest, "type").value_or("")));
  // A script whose working copy kept its old mode is fixed in the tarball only; the note says the
  // fix landed locally, so it names only the scripts where it did.
  std::vector<std::string> fixed_here;
  for (const auto& p : packed.exec_bit_set)
    if (std::find(packed.exec_bit_not_local.begin(), packed.exec_bit_not_local.end(), p) ==
        packed.exec_bit_not_local.end())
      fixed_here.push_back(p);
  add(exec_bit_note(fixed_here));
  add(media_excluded_hint(dir, packed.media_excluded));
  add(publish::credential_files_note(packed.credentials_left_out));
  add(links_outside_note(packed.links_outside));
  add(package_size_advice(dir, packed.files, 0));
  add(unread_ignore_files_note(dir));
  add(nested_ignore_files_note(list.selected));

  Json data = Json::object();
  data["tarball"] = platform::path_text(packed.tarball);
  data["files"] = packed.files.size();
  data["size_bytes"] = static_cast<std::uint64_t>(st.st_size);
  data["sha256"] = digest;
  data["excluded_media"] = packed.media_excluded;
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
