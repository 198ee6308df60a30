// `page render`: the no-chrome address of one repository file, checked by fetching it.
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/page/page_inspect.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/text.h"

namespace zw::page {

namespace {

// Counts the body and drops it: a large file is never held in memory.
struct CountingSink final : ResponseSink {
  std::uint64_t bytes = 0;
  // Accepts a response of any status; the caller decides from the head that get_response returns.
  Result<void> head(const ResponseHead&) override { return {}; }
  Result<void> chunk(std::string_view piece) override {
    bytes += piece.size();
    return {};
  }
};

}  // namespace

// Lowers the path first, so "README.MD" matches too.
bool is_markdown_path(std::string_view path) {
  const std::string lower = ascii_lower(path);
  return lower.ends_with(".md") || lower.ends_with(".markdown");
}

// Fetches the render route and reports one of four ends: live, route not deployed, file not found,
// or an error for any other status.
Result<int> run_page_render(const Render& args, const ApiClient& client) {
  // The render route begins with the page reference itself, so it cannot be built from a slug
  // without its owner.
  if (!split_page_ref(args.reference).owner)
    return Error("page render needs an owner-qualified page: zorv-wiki page render <owner>/<slug> <file>");
  // The two encoded segments are shared by the render route, the Files-tab address and the check
  // after a 404, so all three name the same file.
  const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(args.reference, "GET"));
  const PathSegment file = ZW_TRY(PathSegment::of_file_path(args.path, "GET"));
  const RequestPath route = ZW_TRY(request_path("GET", {"/", ref, "/render/", file}));

  CountingSink rendered;
  // An early return here means the request itself failed; an HTTP error status arrives as a head
  // and is sorted out below.
  const ResponseHead head = ZW_TRY(client.get_response(route, rendered));
  if (is_2xx(head.status)) {
    const std::string render_address = client.base_url() + route.text();
    Json result = Json::object();
    Hints hints;
    // For Markdown the link meant for people is the Files-tab address, so render_url and url hold
    // that and the fetched route moves to raw_url. Other files get render_url alone.
    if (is_markdown_path(args.path)) {
      const std::string files_address =
          client.base_url() + ZW_TRY(request_path("GET", {"/", ref, "/files/", file})).text();
      result["render_url"] = files_address;
      result["url"] = files_address;
      result["raw_url"] = render_address;
      Hint hint = hints::make_info_hint(
          "RENDER_MARKDOWN_FILES_URL",
          fmt::format("{} is Markdown: give a person the Files-tab link ({}), which renders it. The raw route ({}) "
                      "serves the bytes as text, for tools",
                      args.path, files_address, render_address));
      hints.push_back(hints::add_hint_action(
          std::move(hint), fmt::format("in a README, link the document by its relative repo path ({}); the renderer "
                                       "rewrites that to the Files-tab viewer",
                                       args.path)));
    } else {
      result["render_url"] = render_address;
    }
    result["path"] = args.path;
    result["bytes"] = rendered.bytes;
    result["status"] = "live";
    output::print_ok(std::move(result), std::move(hints));
    return 0;
  }

  // A 404 can mean that the route does not exist or that the file does not. Asking the files API
  // for the same file tells them apart: if it is found there, the render route is what is missing.
  if (head.status == 404) {
    CountingSink checked;
    // A check that cannot be sent counts as a file that is not there.
    const Result<ResponseHead> check = client.get_response(ZW_TRY(request_path("GET", {"/api/pages/", ref, "/files/", file})), checked);
    if (check && is_2xx(check->status)) {
      Hint hint = hints::not_deployed_hint(
          "the no-chrome render route (GET /:owner/:slug/render/:path) is not live on this registry yet",
          "the file is reachable via the wiki UI; the clean render URL lights up when the route ships");
      // Ends with status 0: a route that is not live is reported as unavailable, not as a failed
      // command.
      output::print_envelope("unavailable", Json{{"endpoint", route.text()}}, Hints{std::move(hint)}, false);
      return 0;
    }
    // The files check did not find the file either, so this end is a failure and carries the
    // reference, the path and the status as data.
    Json data = Json::object();
    data["reference"] = args.reference;
    data["path"] = args.path;
    data["http_status"] = 404;
    Hint hint = hints::make_warn_hint(
        "RENDER_NOT_FOUND",
        fmt::format("render 404: '{}' was not found, or its source is private and not readable by you", args.path));
    hint = hints::add_hint_action(std::move(hint),
                                  "check the path; rendering a private-source page's source files needs read access");
    return output::failure(std::move(data), Hints{std::move(hint)});
  }
  return Error(fmt::format("render {} {} returned HTTP {}", args.reference, args.path, head.status));
}

}  // namespace zw::page
