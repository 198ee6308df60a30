/*
 * Uploads files to a page one after another and prints a single result with one record per
 * uploaded file. The page reference, the files and the public confirmation are all settled before
 * the first upload; after that the loop stops at the first failure. If nothing has gone up yet,
 * that failure is returned on its own, otherwise it is joined with the finished records so the
 * user can see where to resume.
 */
#include "client/request_path.h"
#include "commands/page/attach.h"

#include <algorithm>
#include <string>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/common/partial_run.h"
#include "commands/uploads/attachments.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

// All four reply keys are set in each record, with null for a missing one or for a reply that is
// not an object, so the output keeps one shape.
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
    // Indexing a const object needs the key to exist, which attachment_record guarantees. The type
    // test has to come before get_ref, which throws on a non-string.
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
[[nodiscard]] Error partial_upload_end(Json records, const Attach& args, std::size_t failed_at,
                                            FailedWrite failure, const std::optional<StorageFailure>& storage) {
  // `failed_at` also equals the number of records, as the loop stops at the first failure. With 5
  // files and `failed_at` 2, two are done, files[2] is the failed item, and files[3] and files[4]
  // were not tried.
  const std::string& file = args.files[failed_at];
  PartialRun run;
  run.code = "ATTACHMENTS_PARTIAL";
  run.done_key = "attachments";
  run.done_count = records.size();
  run.total = args.files.size();
  run.noun = "file(s)";
  run.item_key = "file";
  run.item = file;
  run.item_text = file;
  run.not_tried.assign(args.files.begin() + static_cast<std::ptrdiff_t>(failed_at) + 1, args.files.end());
  run.rerun = fmt::format("re-run with only the files from {} on", file);
  if (storage) {
    run.extra["storage_host"] = storage->host;
    run.more_hints.push_back(storage_unreachable_hint(*storage));
  }
  // The hints are read from the records, so this must come before the records are moved into the
  // run.
  for (Hint& h : attachment_hints(records)) run.more_hints.push_back(std::move(h));
  run.done = std::move(records);
  return partial_run_end(std::move(run), std::move(failure));
}

}  // namespace

Result<int> run_page_attach(const Attach& args, const ApiClient& client) {
  // The page passes its gate here, once, before any file is looked at.
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(args.reference, "POST"));
  // Every file's own checks come before any request, so a bad file refuses the whole run at once.
  ZW_TRY_VOID(check_attachments(args.files));
  ZW_TRY_VOID(confirm_public_attachment(client, page, args.files, args.public_ok));

  Json records = Json::array();
  for (std::size_t i = 0; i < args.files.size(); ++i) {
    const std::string& file = args.files[i];
    // Fresh for each file, so a host noted for an earlier file cannot be blamed for this one.
    StorageFailure storage_out;
    Result<JsonReply> sent = send_attachment(client, page, file, args.allow_secret, &storage_out);
    if (!sent || !is_2xx(sent->status)) {
      // An end already printed below is not this file's failure.
      if (!sent && sent.error().printed_status()) return std::move(sent).error();
      std::optional<StorageFailure> storage;
      // A non-empty host marks a storage failure; it is considered only when no reply came back.
      if (!sent && !storage_out.host.empty()) storage = std::move(storage_out);
      if (records.empty()) {
        if (storage) return storage_unreachable_failure(*storage);
        if (!sent) return std::move(sent).error();
        return output::http_failure(sent->status, sent->body);
      }
      return partial_upload_end(std::move(records), args, i, FailedWrite::of(std::move(sent)), storage);
    }
    // The record below keeps just four fields of the body, so its hints are picked up here.
    output::stash_pending_hints(sent->body);
    records.push_back(attachment_record(file, sent->body));
  }

  // Built before `records` is moved into the result, for the same reason as in partial_upload_end.
  Hints hints = attachment_hints(records);
  Json result = Json::object();
  result["attachments"] = std::move(records);
  output::print_ok(std::move(result), std::move(hints));
  return 0;
}

}  // namespace zw::page
