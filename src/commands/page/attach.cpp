#include "commands/page/attach.h"

#include <algorithm>
#include <string>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/uploads/attachments.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

Json attachment_record(std::string_view file, const Json& reply) {
  Json record = Json::object();
  record["file"] = std::string(file);
  for (const char* key : {"url", "sha256", "bytes", "stored"}) {
    const Json* v = reply.is_object() ? json::find(reply, key) : nullptr;
    record[key] = v != nullptr ? *v : Json(nullptr);
  }
  return record;
}

namespace {

Hints attachment_hints(const Json& records) {
  const bool stored_local = std::any_of(records.begin(), records.end(), [](const Json& record) {
    const Json& stored = record["stored"];
    return stored.is_string() && stored.get_ref<const std::string&>() == "local";
  });
  Hints hints;
  hints.push_back(hints::make_info_hint(
      "ATTACHMENT_URLS",
      "embed the returned wiki paths VERBATIM (![alt](url)); never rewrite them to a bucket hostname, since the wiki "
      "path is where the page access check runs. Attachment URLs are unlisted, not private: anyone holding the URL "
      "can fetch the bytes"));
  if (stored_local)
    hints.push_back(hints::make_warn_hint(
        "STORED_LOCAL",
        "the bucket rejected at least one PUT and the wiki stored it on local disk; the upload succeeded, but this is "
        "worth reporting if it persists"));
  return hints;
}

// A failure after some files went up: those stay on the wiki, so their records are printed with
// the failure (a refused reply or a failed request) instead of being lost.
[[noreturn]] void exit_after_partial_upload(Json records, std::string_view file, std::size_t total,
                                            Result<JsonReply> failure) {
  Json data = Json::object();
  Hints hints;
  const std::size_t uploaded = records.size();
  data["attachments"] = std::move(records);
  data["file"] = std::string(file);
  if (failure) {
    data["http_status"] = failure->status;
    data["response"] = failure->body;
    hints = output::collect_error_hints(failure->status, failure->body);
  } else {
    const Error& error = failure.error();
    data["error"] = error.text();
    if (const auto& api = error.api(); api && api->status != 0) {
      data["http_status"] = api->status;
      data["response"] = api->body;
      hints = output::collect_error_hints(api->status, api->body);
    } else {
      hints = hints::classify_transport_error(error.text());
    }
  }
  hints.push_back(hints::make_warn_hint(
      "ATTACHMENTS_PARTIAL",
      fmt::format("{} of {} file(s) were uploaded before {} failed; they stay on the page, their URLs are under "
                  "attachments. Re-run with only the files from {} on",
                  uploaded, total, file, file)));
  for (Hint& h : attachment_hints(data["attachments"])) hints.push_back(std::move(h));
  output::print_error_and_exit(std::move(data), std::move(hints));
}

}  // namespace

Result<void> run_page_attach(const Attach& args, const ApiClient& client) {
  const std::string page = ZW_TRY(encode_page_ref(args.reference, "POST"));
  // Every file's own checks come before any request, so a bad file refuses the whole run at once.
  ZW_TRY_VOID(check_attachments(args.files));
  ZW_TRY_VOID(confirm_public_attachment(client, page, args.files, args.public_ok));

  Json records = Json::array();
  for (const std::string& file : args.files) {
    Result<JsonReply> sent = send_attachment(client, page, file, args.allow_secret);
    if (!sent || !is_2xx(sent->status)) {
      if (records.empty()) {
        if (!sent) return std::move(sent).error();
        output::exit_on_http_error(sent->status, sent->body);
      }
      exit_after_partial_upload(std::move(records), file, args.files.size(), std::move(sent));
    }
    output::stash_pending_hints(sent->body);
    records.push_back(attachment_record(file, sent->body));
  }

  Hints hints = attachment_hints(records);
  Json result = Json::object();
  result["attachments"] = std::move(records);
  output::print_ok(std::move(result), std::move(hints));
  return {};
}

}  // namespace zw::page
