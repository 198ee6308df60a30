/*
 * Carries out a parsed `release` command by visiting the variant with Runner, which has one call
 * operator per record. Most operators validate the reference, build a request path and JSON body,
 * send the request and print the reply; upload, download and verify hand over to the asset
 * transfer functions. ZW_TRY ends an operator at the first failure, so a bad argument caught while
 * building the path stops the command before the request goes out. Success is the value 0, and
 * other outcomes travel back as the Result's error, except for routes the registry does not serve,
 * which are printed as "unavailable" and also give 0.
 */
#include "commands/release/release_run.h"

#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/common/input_text.h"
#include "commands/common/read_errors.h"
#include "commands/release/asset_download.h"
#include "commands/release/asset_upload.h"
#include "commands/release/release_assets.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "support/json_util.h"
#include "client/request_path.h"
#include "client/url.h"

namespace zw::release {

using hints::add_hint_action;
using hints::make_error_hint;
using hints::make_hint;
using hints::make_info_hint;
using hints::make_warn_hint;

namespace {

// A text file named on the command line, read whole; "-" is a file of that name here.
Result<std::string> read_text_file(const std::string& path) {
  InputTextOptions options;
  // Turned off so that "-" is opened as a file name and does not make the command wait on standard
  // input.
  options.dash_reads_stdin = false;
  return read_input_text(path, kBodyCap, options);
}

// Shared by the plain reads, `view` and `assets`. The body is moved into the printer, so the reply
// must not be used after that.
Result<int> get_and_print(const ApiClient& client, const RequestPath& path) {
  JsonReply reply = ZW_TRY(client.request("GET", path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return 0;
}

// Prints a 2xx reply; any other status is the printed failure.
Result<void> print_reply(const JsonReply& reply, Hints hints = {}) {
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(reply.body, std::move(hints));
  return ok();
}

// Tells an error the registry worded itself from a bare route miss: a body that is no object, or
// has no "code", counts as a miss. Edit and DeleteAsset use it to decide whether the endpoint
// exists.
bool has_code(const Json& body) { return body.is_object() && body.contains("code"); }

Hint not_live_hint(std::string message, std::string_view action, std::optional<std::string> cmd) {
  return hints::not_deployed_hint(std::move(message), action, std::move(cmd));
}

// Create and List share this path and differ only in the method, which goes to request_path along
// with the pieces.
Result<RequestPath> page_releases(const PathSegment& page, std::string_view method) {
  return request_path(method, {"/api/pages/", page, "/releases"});
}

// Holds references only, so the client and io have to outlive the visit. std::visit needs an
// operator for each alternative, so a record added to ReleaseCommand without one here does not
// compile.
struct Runner {
  const ApiClient& client;
  const HelperIo& io;

  Result<int> operator()(const Create& c) const {
    Json body = Json::object();
    body["version"] = c.version;
    // Optional fields are added only when given, so the registry can tell an omitted title from an
    // empty one.
    if (c.title) body["title"] = *c.title;
    if (c.changelog) body["changelog"] = *c.changelog;
    if (c.binary_path) body["binary_path"] = *c.binary_path;
    const PathSegment page = ZW_TRY(PathSegment::of_page_ref(c.reference, "POST"));
    // Works from the inside out: the path is built, the request sent, then the reply printed, and
    // a failure at one stage skips the rest.
    ZW_TRY_VOID(print_reply(ZW_TRY(client.request("POST", ZW_TRY(page_releases(page, "POST")), body))));
    return 0;
  }

  Result<int> operator()(const Upload& c) const {
    ZW_TRY_VOID(upload_release_assets(client, c.reference, c.version, c.files, c.platform, c.arch, io));
    return 0;
  }

  Result<int> operator()(const Download& c) const {
    // The final false selects a real download; Verify calls the same function with true and an
    // empty output argument.
    ZW_TRY_VOID(download_release_assets(client, c.reference, c.version, c.out, c.platform, c.arch, false));
    return 0;
  }

  Result<int> operator()(const List& c) const {
    const PathSegment page = ZW_TRY(PathSegment::of_page_ref(c.reference, "GET"));
    JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(page_releases(page, "GET"))));
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    Hints hints;
    // Points into reply.body, so it may be used only until the body is moved into print_ok below.
    const Json* releases = reply.body.is_object() ? json::find(reply.body, "releases") : nullptr;
    // Only a present but empty array earns the hint; a reply without "releases", or with another
    // type there, is printed as it came.
    if (releases != nullptr && releases->is_array() && releases->empty()) {
      Hint h = add_hint_action(
          make_hint(HintLevel::info, "RELEASE_LIST_EMPTY",
                    "no releases listed; on registries older than zorv/wiki#136 a version that was only `release "
                    "upload`ed (assets, no `release create`) is hidden here yet downloads fine"),
          "if you expect downloads, check a version's assets directly or the page's /releases tab; current "
          "registries list asset-only versions with asset_only: true");
      // The reference is quoted for use in a command line, while <version> stays a placeholder for
      // the user to fill in.
      h.cmd = fmt::format("zorv-wiki release assets {} <version>", hints::quote_cmd_value(c.reference));
      hints.push_back(std::move(h));
    }
    output::print_ok(std::move(reply.body), std::move(hints));
    return 0;
  }

  Result<int> operator()(const View& c) const {
    // Uses the pages route and takes the reference without the owner check that `assets` makes for
    // the packages route.
    return get_and_print(
        client,
        ZW_TRY(request_path("GET", {"/api/pages/", page_segments(c.reference), "/releases/", value_segment(c.version)})));
  }

  Result<int> operator()(const Assets& c) const {
    const PathPart package = ZW_TRY(owner_qualified_release_ref(c.reference, "assets", "GET"));
    return get_and_print(
        client, ZW_TRY(request_path("GET", {"/api/packages/", package, "/", value_segment(c.version), "/assets"})));
  }

  Result<int> operator()(const Notes& c) const {
    std::string text;
    // The file wins over --message, and a file that cannot be read ends the command without
    // falling back to the message.
    if (c.file) {
      auto read = read_text_file(*c.file);
      if (!read) return reading_file_error(*c.file, read.error());
      text = std::move(*read);
    } else if (c.message) {
      text = *c.message;
    } else {
      return Error("provide --message \"...\" or --file notes.md");
    }
    // Checked after the text is read, so a missing file is reported before a bare slug is.
    const PathPart package = ZW_TRY(owner_qualified_release_ref(c.reference, "notes", "PUT"));
    Json body = Json::object();
    body["notes"] = std::move(text);
    ZW_TRY_VOID(print_reply(ZW_TRY(
        send_request(client,ZW_TRY(request_path("PUT", {"/api/packages/", package, "/", value_segment(c.version), "/notes"})),
                       body))));
    return 0;
  }

  Result<int> operator()(const Platform& c) const {
    const PathPart package = ZW_TRY(owner_qualified_release_ref(c.reference, "platform", "PUT"));
    // Both tags are reduced to canonical words before sending: "darwin" goes out as "macos", and
    // "linux-x64" is refused because this route sets only the platform.
    std::string platform = ZW_TRY(check_platform_only(c.platform));
    std::string from = ZW_TRY(check_platform_only(c.from));
    Json body = Json::object();
    body["platform"] = std::move(platform);
    body["from"] = std::move(from);
    ZW_TRY_VOID(print_reply(ZW_TRY(
        send_request(client,
            ZW_TRY(request_path("PUT", {"/api/packages/", package, "/", value_segment(c.version), "/platform"})),
            body))));
    return 0;
  }

  Result<int> operator()(const Verify& c) const {
    ZW_TRY_VOID(download_release_assets(client, c.reference, c.version, {}, c.platform, c.arch, true));
    return 0;
  }

  Result<int> operator()(const Edit& c) const {
    Json body = Json::object();
    if (c.title) body["title"] = *c.title;
    std::optional<std::string> changelog = c.changelog;
    // Replaces a --changelog value given at the same time; if the file cannot be read, the command
    // ends before the request.
    if (c.changelog_file) changelog = ZW_TRY(read_text_file(*c.changelog_file));
    if (changelog) body["changelog"] = std::move(*changelog);
    // The body doubles as the record of what was passed: it is empty only when title, changelog
    // and changelog file are all absent.
    if (body.empty()) return Error("nothing to edit: pass --title and/or --changelog/--changelog-file");
    JsonReply reply = ZW_TRY(
        send_request(client,ZW_TRY(request_path("PATCH", {"/api/pages/", page_segments(c.reference), "/releases/",
                                                     value_segment(c.version)})),
                       body));
    // A 404 or 405 without a "code" is taken to mean that the route does not exist. A 404 with a
    // code, such as one for an unknown version, falls through to print_reply as an ordinary
    // failure.
    if (!is_2xx(reply.status) && (reply.status == 404 || reply.status == 405) && !has_code(reply.body)) {
      Json data = Json::object();
      data["reference"] = c.reference;
      data["version"] = c.version;
      // The missing route is reported as a result and not as an error: the envelope repeats the
      // request's reference and version and suggests `release notes` as a way round.
      output::print_envelope(
          "unavailable", std::move(data),
          {not_live_hint("general release-edit (PATCH /api/pages/:owner/:slug/releases/:version) is not live on this "
                         "registry yet",
                         "edit the changelog with `release notes` or re-tag platform with `release platform`",
                         fmt::format("zorv-wiki release notes {} {} -m \"...\"", hints::quote_cmd_value(c.reference),
                                     hints::quote_cmd_value(c.version)))},
          false);
      return 0;
    }
    ZW_TRY_VOID(print_reply(reply));
    return 0;
  }

  Result<int> operator()(const DeleteAsset& c) const {
    const PathPart package = ZW_TRY(owner_qualified_release_ref(c.reference, "delete-asset", "DELETE"));
    JsonReply reply = ZW_TRY(send_request(client,ZW_TRY(request_path(
        "DELETE", {"/api/packages/", package, "/", value_segment(c.version), "/assets/", value_segment(c.filename)}))));
    // Broader than the test in Edit: here a 405 counts as a missing route even when the body has a
    // code, while a 404 still counts only without one.
    if (reply.status == 405 || (reply.status == 404 && !has_code(reply.body))) {
      Json data = Json::object();
      data["reference"] = c.reference;
      data["version"] = c.version;
      data["filename"] = c.filename;
      // Same kind of envelope as in Edit, but with the filename added and std::nullopt for the
      // command, as the alternatives are given in words only.
      output::print_envelope(
          "unavailable", std::move(data),
          {not_live_hint("this registry does not serve single-asset deletion (the route is live on prod)",
                         "re-upload the version's assets, or remove the whole release, until DELETE "
                         ".../assets/:file ships",
                         std::nullopt)},
          false);
      return 0;
    }
    ZW_TRY_VOID(print_reply(reply));
    return 0;
  }

  Result<int> operator()(const Delete& c) const {
    // Checked before the reference and before any request, so nothing is sent without --confirm;
    // --force does not stand in for it.
    if (!c.confirm)
      return Error(fmt::format(
          "refusing to delete release {}: this unpublishes the whole version (every platform's tarball + assets + "
          "tag) and re-points 'latest'. Re-run with --confirm.",
          c.version));
    const PathPart package = ZW_TRY(owner_qualified_release_ref(c.reference, "delete", "DELETE"));
    // The query is attached after the path is built, and ?force=true is added only when --force
    // was given.
    ZW_TRY_VOID(print_reply(ZW_TRY(send_request(client,
        ZW_TRY(request_path("DELETE", {"/api/packages/", package, "/releases/", value_segment(c.version)}))
            .with_query(c.force ? PathQuery("?force=true") : PathQuery(""))))));
    return 0;
  }
};

}  // namespace

// The HelperIo made here is a temporary that lives until the full return expression ends, so the
// reference Runner keeps to it stays valid during the call.
Result<int> run_release_command(const ReleaseCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  return run_release_command(command, client, commands::helper_io(context));
}

// Does the actual dispatch; taking io as a parameter lets a caller supply its own clock and error
// stream.
Result<int> run_release_command(const ReleaseCommand& command, const ApiClient& client, const HelperIo& io) {
  return std::visit(Runner{client, io}, command);
}

}  // namespace zw::release
