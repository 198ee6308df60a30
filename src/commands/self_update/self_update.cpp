/*
 * Finds the newest published release, picks its asset for this platform, downloads it into memory,
 * checks its digest and swaps it in for the running executable. The order matters: nothing is
 * written to disk until the digest matches, and the executable's name changes in a single rename
 * at the very end. Refusals and broken steps return an error; having no release or no build to
 * offer is a printed result with exit status 0. The process facts come in through
 * SelfUpdateEnvironment, so the whole run can be driven without touching the real executable.
 */
#include "commands/self_update/self_update.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "client/request_path.h"
#include "client/url.h"
#include "core/integrity.h"
#include "core/semver.h"
#include "hints/hints.h"
#include "platform/atomic_write.h"
#include "platform/exe_path.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/percent.h"

namespace zw::commands {

namespace {

using deployment::kPlatformArch;
using deployment::kPlatformJoined;
using deployment::kPlatformSystem;


// The view points into the asset's own string, so the asset must outlive it.
std::string_view member_or_any(const Json& asset, const char* key) {
  const Json* v = json::find(asset, key);
  if (v == nullptr || !v->is_string()) return "any";
  return v->get_ref<const std::string&>();
}

void print_not_published_yet(output::Printer& printer) {
  Hint hint = hints::add_hint_cmd(
      hints::add_hint_action(
          hints::make_warn_hint("NOT_PUBLISHED_YET", "the CLI is not published to the wiki with release binaries yet"),
          "install from source for now"),
      "cmake -S . -B build -G Ninja && cmake --build build && cmake --install build");
  printer.envelope("unavailable", Json{{"page", kOwnPage}, {"platform", kPlatformJoined}}, {std::move(hint)}, false);
}

// Lets a digest written with the prefix equal the same digest written without it; text without the
// prefix is returned unchanged.
std::string_view strip_prefix(std::string_view text) {
  if (text.substr(0, kIntegrityPrefix.size()) == kIntegrityPrefix) text.remove_prefix(kIntegrityPrefix.size());
  return text;
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return platform::rename_entry(from, to);
}

// The new program travels over https only; plain http is for this machine (tests, a local wiki).
Result<void> require_https(std::string_view url) {
  // Every address that is not plain http passes, as does plain http to a loopback host; the rest
  // of the function only prepares the message.
  if (!starts_with_plain_http(url) || is_loopback_host(url_host(url))) return ok();
  auto parsed = parse_absolute_url(url);
  std::string shown;
  if (parsed) {
    shown = parsed->display();
  } else {
    // Not parseable (a user name in it, say): the same parts removed by hand.
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    const std::size_t authority = rest.find("://") + 3;
    const std::size_t end = std::min(rest.find('/', authority), rest.size());
    const std::size_t at = rest.substr(0, end).rfind('@');
    shown = at == std::string_view::npos || at < authority
                ? std::string(rest)
                : std::string(rest.substr(0, authority)) + std::string(rest.substr(at + 1));
  }
  return Error::format("self-update needs https: {} is not. Nothing was installed.", shown);
}

// Whether `path` is a name standing in the file system in any form (a dangling link too).
bool stands(const std::filesystem::path& path) {
  // lstat looks at the name itself, where stat would follow a link and report a dangling one as
  // missing. Any failure of the call reads as "nothing there".
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> release_version(const Json& release) { return json::string_field(release, "version"); }

// Separate passes make a closer match win over list order: for linux/x86_64, a linux/x86_64 asset
// listed last still beats a linux/universal one listed first. The result points into `assets`,
// which must stay alive while it is used.
const Json* pick_release_asset(const Json& assets, std::string_view platform, std::string_view arch) {
  if (!assets.is_array()) return nullptr;
  for (const Json& a : assets)
    if (member_or_any(a, "platform") == platform && member_or_any(a, "arch") == arch) return &a;
  for (const Json& a : assets) {
    const std::string_view a_arch = member_or_any(a, "arch");
    if (member_or_any(a, "platform") == platform && (a_arch == "universal" || a_arch == "any")) return &a;
  }
  for (const Json& a : assets)
    if (member_or_any(a, "platform") == "any") return &a;
  return nullptr;
}

Result<void> replace_running_binary(const std::filesystem::path& download, const std::filesystem::path& exe) {
  // The name must be free, because link() fails when its target exists. If the removal below
  // fails, its result is ignored and the link call reports the problem instead.
  const std::filesystem::path side = platform::side_file(exe, platform::SideFile::old_exe);
  (void)platform::remove_file(side);
  // The old copy is a second name of the running file, so at every moment `exe` names a whole
  // program: the one rename below is the only step that changes it.
  if (::link(exe.c_str(), side.c_str()) != 0) {
    // errno is read at once, before another call can overwrite it.
    Result<void> kept = Error::from_errno(errno);
    return std::move(kept).context("keeping the running {} aside", platform::path_text(exe));
  }
  // A failed rename leaves `exe` as it was, so dropping the two side files is all the undoing
  // needed. After a success the old copy stays under its side name until the next update removes
  // it.
  if (auto placed = rename_file(download, exe); !placed) {
    (void)platform::remove_file(side);
    (void)platform::remove_file(download);
    return std::move(placed).context("replacing {}", platform::path_text(exe));
  }
  return ok();
}

Result<int> run_self_update(const ApiClient& client, output::Printer& printer,
                            const SelfUpdateEnvironment& environment) {
  // Comes before the first request, which is what lets the message say that nothing was sent.
  if (environment.certificate_checks_off)
    return Error(
        "self-update needs certificate checks: turn insecure TLS off (unset ZORV_WIKI_INSECURE, or zorv-wiki config "
        "set-insecure false). Nothing was sent.");
  const std::string current(environment.current_version);
  ZW_TRY_VOID(require_https(client.base_url()));

  // 1. Releases.
  JsonReply releases = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", kOwnPage, "/releases"}))));
  // A missing page means the program was not published yet, which is an expected state and not a
  // failure; other bad statuses are reported as HTTP errors with exit status 1.
  if (releases.status == 404) {
    print_not_published_yet(printer);
    return 0;
  }
  if (!is_2xx(releases.status)) {
    printer.http_error(releases.status, releases.body);
    return 1;
  }

  // 2. The greatest version; among equal ones the last listed.
  std::optional<std::string> newest;
  // A body without a `releases` array leaves `newest` empty and ends the same way as an empty
  // list.
  if (const Json* list = json::find(releases.body, "releases"); list != nullptr && list->is_array()) {
    for (const Json& release : *list) {
      std::optional<std::string> v = release_version(release);
      if (!v) continue;
      // Replacing on anything but "greater" lets a later equal version win. For 1.0.0, 1.2.0,
      // 1.1.0 the value goes to 1.0.0, then 1.2.0, and stays there.
      if (!newest || compare_versions(*newest, *v) != Ordering::greater) newest = std::move(v);
    }
  }
  if (!newest) {
    print_not_published_yet(printer);
    return 0;
  }

  // 3. Nothing newer than the running build.
  if (compare_versions(*newest, current) != Ordering::greater) {
    Hint hint = hints::make_info_hint("UP_TO_DATE", fmt::format("already on the latest version ({})", current));
    printer.ok(Json{{"current", current}, {"latest", *newest}, {"up_to_date", true}}, {std::move(hint)});
    return 0;
  }

  // 4. Assets of the newest release.
  JsonReply listing =
      ZW_TRY(send_request(client,ZW_TRY(request_path("GET", {"/api/packages/", kOwnPage, "/", value_segment(*newest), "/assets"}))));
  // Unlike the release list, any failed status here is shown as "not published yet".
  if (!is_2xx(listing.status)) {
    print_not_published_yet(printer);
    return 0;
  }

  // 5. The asset for this platform.
  const Json* assets = json::find(listing.body, "assets");
  // Needs a name of its own: with a temporary in the conditional below, `*assets` would be copied
  // into a temporary too, and the returned pointer would dangle after the statement.
  const Json no_assets = Json::array();
  const Json* asset = pick_release_asset(assets != nullptr ? *assets : no_assets, kPlatformSystem, kPlatformArch);
  if (asset == nullptr) {
    Hint hint = hints::add_hint_cmd_owned(
        hints::add_hint_action(
            hints::make_warn_hint("NO_PLATFORM_BUILD",
                                  fmt::format("v{} has no prebuilt binary for {} ({}/{}) yet", *newest, kPlatformJoined,
                                              kPlatformSystem, kPlatformArch)),
            "build from source and contribute the binary back with `zorv-wiki release upload`"),
        // The version comes from the reply: quoted when it is not a plain word.
        fmt::format("zorv-wiki release upload {} {} ./zorv-wiki --platform {} --arch {}", kOwnPage,
                    hints::quote_cmd_value(*newest), kPlatformSystem, kPlatformArch));
    printer.envelope("unavailable", Json{{"current", current}, {"latest", *newest}, {"platform", kPlatformJoined}},
                     {std::move(hint)}, false);
    return 0;
  }

  // 6. Both the address and the digest are needed before anything is downloaded.
  const std::optional<std::string> url = json::string_field(*asset, "download_url");
  if (!url)
    return Error::format("the {} asset of v{} has no download_url; nothing was downloaded", kPlatformJoined, *newest);
  const std::optional<std::string> expected = json::string_field(*asset, "sha256");
  if (!expected)
    return Error::format("the {} asset of v{} has no sha256 digest; nothing was downloaded", kPlatformJoined, *newest);

  // This address comes from the reply, so the earlier check of the base address says nothing about
  // it.
  ZW_TRY_VOID(require_https(*url));
  BytesReply download = ZW_TRY(client.get_bytes_https_redirects(ApiPath::handed_back_by_wiki(*url)));
  if (download.status >= 300 && download.status <= 399) {
    // Only a redirect to plain http comes back unfollowed.
    if (auto location = download.headers.get("Location")) ZW_TRY_VOID(require_https(*location));
  }
  // A redirect without a Location, or with one that passed the check above, also ends here and is
  // reported by its 3xx status.
  if (!is_2xx(download.status)) return Error::format("download of the new binary returned HTTP {}", download.status);

  // 7. The digest of the bytes in memory, before anything is written.
  const std::string computed = ZW_TRY(sha256_hex(download.body));
  // Both sides lose the optional prefix first; what remains is compared as exact text.
  if (strip_prefix(*expected) != strip_prefix(computed))
    return Error::format("integrity check failed for the downloaded binary: expected {}, got {}", *expected, computed);

  // 8.-10. Write the new build beside the executable, executable, and swap.
  auto located = environment.executable_path ? environment.executable_path() : platform::executable_path();
  if (!located) return std::move(located).error().push_context("could not locate the running binary");
  const std::filesystem::path exe = std::move(*located);
  // Named from the executable's own path, so the new file can be moved into place by a rename,
  // which does not work across file systems.
  const std::filesystem::path new_path = platform::side_file(exe, platform::SideFile::new_exe);
  platform::AtomicWriteOptions options;
  // The rename carries the file's mode along, so the execute bits must be set before the swap.
  options.mode = 0755;
  options.force_mode = true;
  // A link standing at the side file's name is removed, never written through.
  if (stands(new_path))
    ZW_TRY_VOID(platform::remove_file(new_path).context("removing {}", platform::path_text(new_path)));
  // Its errors read "writing {path}".
  ZW_TRY_VOID(platform::write_file_atomic(new_path, download.body, options));
  ZW_TRY_VOID(replace_running_binary(new_path, exe));

  Hint hint = hints::make_info_hint("UPDATED", fmt::format("updated {} -> {}", current, *newest));
  printer.ok(Json{{"updated", true},
                  {"from", current},
                  {"to", *newest},
                  {"platform", kPlatformJoined},
                  {"path", platform::path_text(exe)}},
             {std::move(hint)});
  return 0;
}

Result<int> run_self_update_command(const cli::SelfUpdate&, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  SelfUpdateEnvironment environment;
  environment.executable_path = [] { return platform::executable_path(); };
  // Without a configuration the flag is false. current_version is left at its default, the version
  // of this build.
  environment.certificate_checks_off = context.config != nullptr && insecure_tls_requested(*context.config);
  return run_self_update(client, printer, environment);
}

}  // namespace zw::commands
