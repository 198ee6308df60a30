/*
 * Turns typed platform and arch words into canonical ones, compares stored assets with requested
 * words, and prints upload replies. Input words are trimmed and lower-cased before matching;
 * check_platform_only builds on parse_asset_platform, which hands the tail after the first dash to
 * parse_asset_arch. The helpers that read asset JSON take a missing member as "no claim" and not
 * as an error. No state is kept between calls.
 */
#include "commands/release/release_assets.h"

#include <algorithm>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::release {

namespace {

std::string normalise(std::string_view text) { return utf8::to_lower(utf8::trim(text)); }

// `min_chars` counts characters, not bytes. Only the start has to match, so "win32" and
// "windows11" both pass the "win" test.
bool head_is(std::string_view head, std::string_view prefix, std::size_t min_chars) {
  return utf8::char_count(head) >= min_chars && head.starts_with(prefix);
}

// The object check comes first so that callers can pass array elements of whatever JSON type.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  return json::string_field(object, key);
}

}  // namespace

Result<std::string> parse_asset_arch(std::string_view text) {
  const std::string word = normalise(text);
  // Folds the common spellings into one: "AMD64" and " x86_64 " both become "x64" after
  // normalising.
  if (word == "x64" || word == "amd64" || word == "x86_64" || word == "x86-64") return std::string("x64");
  if (word == "arm64" || word == "aarch64") return std::string("arm64");
  if (word == "universal" || word == "any") return word;
  return Error(fmt::format("invalid arch '{}': use x64 | arm64 | universal | any", word));
}

Result<ParsedPlatform> parse_asset_platform(std::string_view text) {
  const std::string value = normalise(text);
  const std::size_t dash = value.find('-');
  // The first dash splits the value: "linux-x86-64" gives the head "linux" and the tail "x86-64",
  // which becomes x64. Without a dash, `dash` is npos and substr takes the whole text.
  const std::string_view head = std::string_view(value).substr(0, dash);
  std::string platform;
  // "any" has to match in full while the system names match by prefix, so "anything" is refused.
  if (head == "any") platform = "any";
  else if (head_is(head, "linux", 5)) platform = "linux";
  else if (head_is(head, "macos", 5)) platform = "macos";
  else if (head_is(head, "darwin", 6)) platform = "macos";
  else if (head_is(head, "mac", 3) || head_is(head, "osx", 3)) platform = "macos";
  else if (head_is(head, "win", 3)) platform = "windows";
  else return Error(fmt::format("invalid platform '{}': use any | windows | macos | linux", text));
  ParsedPlatform parsed{std::move(platform), std::nullopt};
  // A dash with nothing after it still goes to the arch parser, so "linux-" is an error and not
  // plain linux.
  if (dash != std::string::npos) parsed.arch = ZW_TRY(parse_asset_arch(std::string_view(value).substr(dash + 1)));
  return parsed;
}

// "darwin" yields "macos", while "linux-arm64" is refused with advice to pass --platform linux.
// Even "linux-any" is refused, because a tail of any kind fills `arch`.
Result<std::string> check_platform_only(std::string_view text) {
  ParsedPlatform parsed = ZW_TRY(parse_asset_platform(text));
  if (!parsed.arch) return std::move(parsed.platform);
  return Error(fmt::format(
      "'{}' names an arch ({}) but this flag sets only the platform axis: pass --platform {} and set the arch "
      "separately",
      text, *parsed.arch, parsed.platform));
}

std::optional<std::string> describe_asset_mismatch(const std::optional<std::string>& platform,
                                                   const std::optional<std::string>& arch, const Json& asset) {
  const std::optional<std::string> stored_platform = text_member(asset, "platform");
  const std::optional<std::string> stored_arch = text_member(asset, "arch");
  // The comparison is exact, so callers need to pass canonical words. "any" is no wildcard on
  // either side, and an asset without a stored platform fails a requested one. With arch arm64
  // requested, app.zip stored as linux without an arch gives "app.zip (stored linux/none)".
  const bool platform_ok = !platform || (stored_platform && *stored_platform == *platform);
  const bool arch_ok = !arch || (stored_arch && *stored_arch == *arch);
  if (platform_ok && arch_ok) return std::nullopt;
  return fmt::format("{} (stored {}/{})", text_member(asset, "filename").value_or("?"),
                     stored_platform.value_or("none"), stored_arch.value_or("none"));
}

std::vector<std::string> arch_unset_asset_names(const Json& assets) {
  std::vector<std::string> names;
  if (!assets.is_array()) return names;
  for (const Json& asset : assets) {
    const std::optional<std::string> filename = text_member(asset, "filename");
    // Without a filename there is nothing to report, so the asset is skipped.
    if (!filename) continue;
    const std::optional<std::string> arch = text_member(asset, "arch");
    if (!arch || *arch == "any") names.push_back(*filename);
  }
  return names;
}

void drop_arch_unset_hints(Hints& hints) {
  std::erase_if(hints, [](const Hint& h) { return h.code == "ARCH_UNSET"; });
}

Result<void> print_release_upload_result(std::uint16_t http_status, const Json& body, Hints hints) {
  if (!is_2xx(http_status)) return output::http_failure(http_status, body);
  Hints from_reply = hints::hints_from_response(body);
  // When the reply has its own ARCH_ hint, the handler's ARCH_UNSET would be redundant or
  // contradict it. The removal has to come before the merge below, or it would also erase an
  // ARCH_UNSET sent by the registry.
  if (std::any_of(from_reply.begin(), from_reply.end(), [](const Hint& h) { return h.code.starts_with("ARCH_"); }))
    drop_arch_unset_hints(hints);
  for (Hint& h : from_reply) hints.push_back(std::move(h));
  output::print_ok(body, std::move(hints));
  return ok();
}

// The owner check runs first so that a bare slug gets the detailed message. of_page_ref is then
// called only for its possible failure; its value is discarded, and the returned path piece comes
// from page_segments.
Result<PathPart> owner_qualified_release_ref(std::string_view reference, std::string_view subcommand,
                                             std::string_view method) {
  const PageRef parts = split_page_ref(reference);
  if (!parts.owner)
    return Error(fmt::format(
        "`release {}` needs an owner-qualified reference (<owner>/<slug>), got the bare slug '{}'. Bare slugs "
        "misparse on the release routes and come back as a confusing \"not found\". Find the owner with: zorv-wiki "
        "discover search -q {}",
        subcommand, parts.slug, parts.slug));
  (void)ZW_TRY(PathSegment::of_page_ref(reference, method));
  return page_segments(reference);
}

std::string format_asset_size(std::uint64_t bytes) {
  // Units change exactly at the power of two: 1048575 stays "1048575 bytes", while 1572864 becomes
  // "1.5 MiB".
  if (bytes >= 1073741824ULL) return numbers::fixed(static_cast<double>(bytes) / 1073741824.0, 1) + " GiB";
  if (bytes >= 1048576ULL) return numbers::fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MiB";
  return fmt::format("{} bytes", bytes);
}

}  // namespace zw::release
