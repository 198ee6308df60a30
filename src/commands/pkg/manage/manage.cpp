/*
 * Manages what the wiki records about published packages: dist-tags, deprecation messages and
 * release notes. Each command builds its request path from the reference first, so a reference or
 * tag that is refused there ends the command before anything is sent. The commands that change
 * something print what they did, with the server's reply under `response`.
 */
#include "commands/pkg/manage/manage.h"

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/common/input_text.h"
#include "commands/common/read_errors.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace {

// Visitor with one overload for each dist-tag command. It borrows the client, which is enough
// because it lives only for the std::visit call. Each overload prints its own result, so the
// caller has just errors to pass on.
struct DistTagArms {
  const ApiClient& client;

  Result<void> operator()(const dist_tag::Add& add) const {
    if (add.reference.find('@') == std::string::npos)
      return Error("dist-tag add requires an explicit version: <owner>/<slug>@<version>");
    const PackageSpec spec = split_package_spec(add.reference);
    const RequestPath path =
        ZW_TRY(request_path("PUT", {"/api/packages/", page_segments(spec.name), "/dist-tags/", value_segment(add.tag)}));
    Json body = Json::object();
    body["version"] = spec.version;
    Json reply = ZW_TRY(client.put_ok(path, body));
    Json data = Json::object();
    data["tagged"] = fmt::format("{}@{}", spec.name, spec.version);
    data["tag"] = add.tag;
    data["response"] = std::move(reply);
    output::print_ok(std::move(data));
    return ok();
  }

  // The reference is used whole, with no version split off, because a tag is removed by its name
  // alone.
  Result<void> operator()(const dist_tag::Rm& rm) const {
    const RequestPath path = ZW_TRY(
        request_path("DELETE", {"/api/packages/", page_segments(rm.reference), "/dist-tags/", value_segment(rm.tag)}));
    // The method comes from the path itself, so the request goes out with the DELETE the path was
    // built for.
    Json reply = ZW_TRY(client.request_ok(path.method(), path));
    Json data = Json::object();
    data["removed_tag"] = rm.tag;
    data["from"] = rm.reference;
    data["response"] = std::move(reply);
    output::print_ok(std::move(data));
    return ok();
  }

  Result<void> operator()(const dist_tag::Ls& ls) const {
    const PathSegment name = ZW_TRY(PathSegment::of_page_ref(ls.reference, "GET"));
    // The server's reply is printed as the data itself, not under `response` as in the other two.
    output::print_ok(ZW_TRY(client.get_ok(ZW_TRY(request_path("GET", {"/api/packages/", name, "/dist-tags"})))));
    return ok();
  }
};

}  // namespace

Result<int> cmd_pkg_dist_tag(const DistTag& dist_tag, const ApiClient& client) {
  ZW_TRY_VOID(std::visit(DistTagArms{client}, dist_tag.command));
  return 0;
}

Result<int> cmd_pkg_deprecate(const Deprecate& deprecate, const ApiClient& client) {
  // The message arrives as separate words, so it can be typed without quotes.
  const std::string joined = join(deprecate.message, " ");
  const std::string message(utf8::trim(joined));
  if (deprecate.reference.find('@') == std::string::npos)
    return Error("deprecate requires an explicit version: <owner>/<slug>@<version>");
  const PackageSpec spec = split_package_spec(deprecate.reference);
  const RequestPath path = ZW_TRY(
      request_path("PUT", {"/api/packages/", page_segments(spec.name), "/", value_segment(spec.version), "/deprecate"}));
  Json body = Json::object();
  body["message"] = message;
  Json reply = ZW_TRY(client.put_ok(path, body));
  const std::string text =
      fmt::format("{}deprecated {}@{}", message.empty() ? "un-" : "", spec.name, spec.version);
  Json data = Json::object();
  data["result"] = text;
  data["response"] = std::move(reply);
  output::print_ok(std::move(data), {hints::make_info_hint("OK", text)});
  return 0;
}

// A file wins when both a file and a message are given. With neither, the command ends before a
// request is built.
Result<int> cmd_pkg_notes(const Notes& notes, const ApiClient& client) {
  const PackageSpec spec = split_package_spec(notes.reference);
  std::string text;
  if (notes.file) {
    InputTextOptions options;
    options.dash_reads_stdin = false;  // the notes never come from standard input
    auto read = read_input_text(*notes.file, kBodyCap, options);
    if (!read) return reading_file_error(*notes.file, read.error());
    text = std::move(*read);
  } else if (notes.message) {
    // Taken as it stands, without the trimming that deprecate does, so an empty message sends
    // empty notes.
    text = *notes.message;
  } else {
    return Error("provide --message \"...\" or --file notes.md");
  }
  const RequestPath path = ZW_TRY(
      request_path("PUT", {"/api/packages/", page_segments(spec.name), "/", value_segment(spec.version), "/notes"}));
  Json body = Json::object();
  body["notes"] = text;
  Json reply = ZW_TRY(client.put_ok(path, body));
  Json data = Json::object();
  data["updated"] = fmt::format("{}@{}", spec.name, spec.version);
  data["response"] = std::move(reply);
  output::print_ok(std::move(data));
  return 0;
}

}  // namespace zw::pkg
