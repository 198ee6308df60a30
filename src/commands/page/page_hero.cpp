/*
 * Shows, sets or clears a page's hero. A run first refuses an absolute --image path and applies
 * the local hardware check, so both can stop it before anything is uploaded or changed. It then
 * picks one request body: a null path to clear, a single image, or a billboard of headline,
 * subhead and screenshot; with none of these it reads the current hero instead. Local pictures are
 * pushed into the page repository before the hero request that refers to them. After a billboard
 * with a chrome choice, the composed page is fetched to see whether that choice took effect.
 */
#include "client/request_path.h"
#include "commands/page/page_hero.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "hints/hardware_gate_hints.h"
#include "commands/common/input_text.h"
#include "commands/uploads/push_upload.h"
#include "core/hardware_gates.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "platform/file_reader.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

namespace fs = std::filesystem;

// The lower-cased extension of the last component; nothing when it has none (a leading dot is
// part of the name, and a trailing one gives no extension).
std::optional<std::string> file_extension(std::string_view path) {
  // Both separators are searched, and dots in directory names are ignored: "docs.v2/hero" has no
  // extension, "docs\Hero.PNG" gives "png" and ".png" gives nothing.
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

// Removes repeated prefixes, so "././a.png" becomes "a.png", while "../a.png" is left alone. The
// result is a view into the argument's storage.
std::string_view without_dot_slash(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return path;
}

// Reads a.image without a test, so the caller must have made sure it is set.
[[nodiscard]] Error refuse_local_image(const Hero& a) {
  Json data = Json::object();
  data["image"] = *a.image;
  const std::string ref = hints::quote_cmd_value(a.reference);
  Hint h = hints::make_error_hint("IMAGE_IS_LOCAL_PATH",
                                  "--image takes a page-repo path (e.g. docs/hero.png), not a local filesystem path");
  h = hints::add_hint_action(std::move(h), "push the file into the page repo first, then reference it by its repo path");
  h = hints::add_hint_cmd_owned(std::move(h),
                                fmt::format("zorv-wiki repo push {} --files <local-file> -m \"new hero\" && zorv-wiki "
                                            "page hero {} --image <repo-path>",
                                            ref, ref));
  return output::failure(std::move(data), {std::move(h)});
}

// Refuses, before anything changes, a local hero picture that a hardware page would refuse.
Result<void> hardware_precheck(const Hero& a, const PathSegment& page, const ApiClient& client,
                               const env::Lookup& env) {
  // With both options given, the image is the one checked.
  const std::optional<std::string>& candidate = a.image ? a.image : a.screenshot;
  if (!candidate) return ok();
  // Exactly "0" switches the check off; another value, or an unset variable, leaves it on.
  if (env && env("ZORV_WIKI_HARDWARE_PRECHECK") == std::optional<std::string>("0")) return ok();
  // Video files are let through because the check below reads a PNG header.
  if (auto ext = file_extension(*candidate); ext && (*ext == "mp4" || *ext == "mov" || *ext == "webm")) return ok();
  const std::optional<std::string> head = read_file_head(*candidate);
  // A path that cannot be read locally, such as one that exists just in the page repository, ends
  // the check before any request is made.
  if (!head) return ok();
  auto reply = client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page})));
  // The check is best effort: when the page cannot be looked up, the command goes on and leaves
  // the decision to the registry.
  if (!reply || !is_2xx(reply->status)) return ok();
  const Json* found = json::find(reply->body, "page");
  // The page may sit under a "page" key or be the reply body itself.
  const Json& info = found != nullptr && found->is_object() ? *found : reply->body;
  const std::optional<std::string> type = info.is_object() ? json::string_field(info, "type") : std::nullopt;
  const std::optional<std::string> kind = info.is_object() ? json::string_field(info, "kind") : std::nullopt;
  if (!is_gated_hardware_page(type.value_or(""), kind)) return ok();
  const HeroImageCheck check = check_hero_png(*head);
  if (check.kind == HeroImageCheck::Kind::Ok) return ok();
  const std::string path(without_dot_slash(*candidate));
  Json data = Json::object();
  data["stage"] = "hardware_precheck";
  data["ref"] = a.reference;
  data["path"] = path;
  Hints hs{hero_image_hint(a.reference, check, path, GateMode::Refuse, "hero change"),
           hints::make_info_hint("HARDWARE_PRECHECK",
                                 "refused locally from the file's PNG header, nothing was sent: the registry refuses "
                                 "this hero on a hardware page, private or public, with the same code")};
  return output::failure(std::move(data), std::move(hs));
}

// Gives an explicit JSON null for a missing value, so the key is still sent.
Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Whether the composed hero page carries the window title bar; nothing when it cannot be read.
std::optional<bool> composed_with_title_bar(const ApiClient& client, const PathSegment& page) {
  auto composed = client.get_bytes(request_path("GET", {"/hero/", page}).value());
  if (!composed || !is_2xx(composed->status)) return std::nullopt;
  // The title bar is recognised by this marker text. Lossy decoding keeps invalid bytes in the
  // page from stopping the search.
  return utf8::decode_lossy(composed->body).find("Zorv webview") != std::string::npos;
}

Result<int> show_hero(const Hero& a, const PathSegment& page, const ApiClient& client) {
  const RequestPath endpoint = ZW_TRY(request_path("GET", {"/api/pages/", page, "/hero"}));
  JsonReply reply = ZW_TRY(send_request(client, endpoint));
  if (is_2xx(reply.status)) {
    output::print_ok(std::move(reply.body));
    return 0;
  }
  // A 404 has several meanings here, told apart by the "code" in its body, so it must not go
  // straight to the general failure output.
  if (reply.status != 404) return output::http_failure(reply.status, reply.body);
  Json data = Json::object();
  if (reply.body.is_object() && reply.body.contains("code")) {
    // Only the page's own answer that it has no hero is a result; any other code (a missing page
    // among them) is the failure it says.
    if (json::string_field(reply.body, "code") != std::optional<std::string>("NO_HERO"))
      return output::http_failure_for_ref(reply.status, reply.body, a.reference);
    // A page without a hero is a normal answer: the envelope carries a null hero and the command
    // returns 0.
    data["reference"] = a.reference;
    data["hero"] = nullptr;
    output::print_envelope("unavailable", std::move(data), hints::map_error_to_hints(404, reply.body), false);
    return 0;
  }
  // A 404 without a code is taken to mean that the route itself is not served, which is reported
  // as unavailable, again with 0.
  data["endpoint"] = endpoint.text();
  Hint h = hints::not_deployed_hint("the hero meta/freshness endpoint (GET /api/pages/:owner/:slug/hero) is not live yet",
                                    "set a hero with --headline/--subhead/--screenshot (or --clear); the "
                                    "freshness check lights up when the endpoint ships");
  output::print_envelope("unavailable", std::move(data), {std::move(h)}, false);
  return 0;
}

}  // namespace

bool is_windows_absolute(std::string_view path) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Setting bit 0x20 folds an ASCII capital to lower case, so "C" (0x43) is tested as "c" (0x63).
  // "C:hero.png" does not match, because a separator must follow the colon.
  if (path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' && sep(path[2])) return true;
  // UNC (\\server\share), verbatim (\\?\) and device (\\.\) paths all begin with two separators.
  return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

Result<std::string> auto_push_hero_asset(const ApiClient& client, const PathSegment& page,
                                         const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symlink counts as present and goes
  // on to the read instead of being returned as a repository path.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return path;
  // Just the extension of the local name survives: "img/Shot.JPG" is stored as
  // "screenshots/hero.jpg", and a name without an extension is stored as png.
  const std::string repo_path = "screenshots/hero." + file_extension(path).value_or("png");
  std::string bytes = ZW_TRY(platform::read_named_file(path, kHeroImageCap).context("reading {}", path));
  const std::vector<PushFile> files{PushFile{repo_path, std::move(bytes)}};
  JsonReply reply =
      ZW_TRY(upload_repo_files(client, page, files, "Set hero asset", std::nullopt, Json::object()));
  if (is_2xx(reply.status)) return repo_path;
  const std::string error = reply.body.is_object() ? json::string_field(reply.body, "error").value_or("") : "";
  return Error::format("auto-push of {} failed (HTTP {}): {}", path, reply.status, error);
}

Result<int> run_page_hero(const Hero& a, const ApiClient& client, const env::Lookup& env) {
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(a.reference, "POST"));
  if (a.image && (a.image->starts_with('/') || is_windows_absolute(*a.image))) return refuse_local_image(a);
  ZW_TRY_VOID(hardware_precheck(a, page, client, env));

  // If both flags are set, chrome wins. With neither, the value stays empty and the key is left
  // out of the request.
  const std::optional<bool> chrome = a.chrome ? std::optional<bool>(true)
                                              : a.no_chrome ? std::optional<bool>(false) : std::nullopt;
  Json body = Json::object();
  // Clearing takes priority over the other hero options, which are then not sent.
  if (a.clear) {
    body["path"] = nullptr;
  } else if (!a.headline && !a.subhead && !a.screenshot) {
    if (chrome)
      return Error(
          "--chrome / --no-chrome apply to a billboard: pass them with --headline --subhead --screenshot <path> (a "
          "static --image has no window to frame)");
    // With nothing to set, the command becomes a read of the current hero.
    if (!a.image) return show_hero(a, page, client);
    // The push is a separate commit made before the hero request; if that request fails, nothing
    // here takes the pushed file back.
    body["path"] = ZW_TRY(auto_push_hero_asset(client, page, *a.image));
  } else {
    std::optional<std::string> screenshot = a.screenshot;
    if (screenshot)
      screenshot = ZW_TRY(auto_push_hero_asset(client, page, *screenshot));
    // These three keys are sent together, with null for a missing one: a headline alone sends null
    // for subhead and screenshot. Accent and chrome are added only when given.
    body["headline"] = or_null(a.headline);
    body["subhead"] = or_null(a.subhead);
    body["screenshot"] = or_null(screenshot);
    if (a.accent) body["accent"] = *a.accent;
    if (chrome) body["chrome"] = *chrome;
  }

  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/hero"})), body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Hints hs;
  // The hero is already set at this point, so a mismatch adds a warning and the command still
  // succeeds. If chrome was asked for and no bar is found, the text says "without"; if the
  // composed page cannot be read, no warning is given.
  if (chrome && !a.clear) {
    if (const std::optional<bool> bar = composed_with_title_bar(client, page); bar && *bar != *chrome) {
      Hint h = hints::make_warn_hint(
          "CHROME_NOT_APPLIED",
          fmt::format("the billboard was set, but this registry composed it {} the title bar: its hero endpoint does "
                      "not persist `chrome` yet",
                      *chrome ? "without" : "with"));
      hs.push_back(hints::add_hint_action(
          std::move(h), "set hero.chrome in page.json directly (repo push) or wait for the hero endpoint half of "
                        "zorv/wiki#137; hardware pages already default to no bar server-side"));
    }
  }
  output::print_ok(std::move(reply.body), std::move(hs));
  return 0;
}

}  // namespace zw::page
