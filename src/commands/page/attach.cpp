#include "commands/page/attach.h"

#include <string>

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

Result<void> run_page_attach(const Attach& args, const ApiClient& client) {
  const std::string page = ZW_TRY(encode_page_ref(args.reference, "POST"));
  ZW_TRY_VOID(confirm_public_attachment(client, page, args.files, args.public_ok));

  Json records = Json::array();
  bool stored_local = false;
  for (const std::string& file : args.files) {
    // A failure ends the command here: the files before it stay on the wiki, unreported.
    Json reply = ZW_TRY(upload_attachment(client, page, file, args.allow_secret));
    Json record = attachment_record(file, reply);
    if (const Json& stored = record["stored"]; stored.is_string() && stored.get_ref<const std::string&>() == "local")
      stored_local = true;
    records.push_back(std::move(record));
  }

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
  Json result = Json::object();
  result["attachments"] = std::move(records);
  output::print_ok(std::move(result), std::move(hints));
  return {};
}

}  // namespace zw::page
