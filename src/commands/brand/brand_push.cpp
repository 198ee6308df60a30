#include "commands/brand/brand_push.h"

#include <set>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/brand/brand_guide.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/base64.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw::brand {
namespace {

std::filesystem::path below(const std::filesystem::path& directory, std::string_view path) {
  return directory / std::filesystem::path(std::string(path));
}

bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

Json file_entry(std::string path, std::string content) {
  Json j = Json::object();
  j["path"] = std::move(path);
  j["content"] = std::move(content);
  return j;
}

}  // namespace

Result<void> push_brand_guide(const ApiClient& client, std::string_view owner, const Json& guide,
                              const std::optional<std::filesystem::path>& directory,
                              const std::optional<std::string>& message) {
  // The page's path is made where a request needs it: a guide whose owner cannot make one is still
  // checked first, and refused with its findings.
  const Result<std::string> page_path = encode_page_ref(std::string(owner) + "/brand", "POST");
  const std::vector<std::string> referenced = referenced_files(guide);

  // Which referenced files, missing here, the page already holds. A path that would leave the
  // folder is never asked for: it counts as absent on both sides.
  std::set<std::string> page_files;
  if (directory) {
    for (const std::string& path : referenced) {
      if (utf8::trim(path).empty() || !is_safe_guide_path(path) || is_regular(below(*directory, path))) continue;
      const std::string page = ZW_TRY(Result<std::string>(page_path));
      const Result<BytesReply> reply = client.get_bytes(fmt::format("/api/pages/{}/files/{}", page, percent_encode_path(path)));
      if (reply && reply->status == 200) page_files.insert(path);
    }
  }

  const BrandCheck check = validate_brand_json(guide, directory, owner, page_files);
  if (!check.errors.empty()) {
    Json data = Json::object();
    data["owner"] = std::string(owner);
    data["errors"] = Json(check.errors);
    output::print_error_and_exit(std::move(data), brand_error_hints(check.errors));
  }

  Json files = Json::array();
  files.push_back(file_entry("brand.json", json::pretty(guide) + "\n"));
  if (directory) {
    for (const std::string& path : referenced) {
      if (!is_safe_guide_path(path)) continue;
      std::optional<std::string> bytes = platform::read_regular_file(below(*directory, path));
      if (!bytes) continue;
      Json entry = file_entry(path, base64_encode(*bytes));
      entry["encoding"] = "base64";
      files.push_back(std::move(entry));
    }
    for (const char* name : {"SKILL.md", "README.md"}) {
      std::optional<std::string> text = platform::read_regular_file(*directory / name);
      if (text && utf8::is_valid(*text)) files.push_back(file_entry(name, std::move(*text)));
    }
  }
  const std::size_t count = files.size();

  Json body = Json::object();
  body["files"] = std::move(files);
  body["message"] = message ? *message : std::string("brand guide");
  const std::string page = ZW_TRY(Result<std::string>(page_path));
  JsonReply reply = ZW_TRY(client.request("POST", fmt::format("/api/pages/{}/files", page), body));
  if (!is_2xx(reply.status)) output::exit_on_http_error(reply.status, reply.body);

  Hints out = brand_warning_hints(check.warnings);
  const std::string status = json::string_field(guide, "status").value_or("");
  out.push_back(hints::make_info_hint("BRAND_PUSHED", fmt::format("{} file(s) pushed to {}/brand ({})", count, owner, status)));
  if (status == "starter") {
    Hint starter = hints::make_info_hint(
        "BRAND_GUIDE_STARTER", "this guide is still a starter: a human who can edit the page should review it and confirm");
    starter.cmd = "zorv-wiki brand confirm " + hints::quote_cmd_value(owner);
    out.push_back(std::move(starter));
  }
  output::print_ok(std::move(reply.body), std::move(out));
  return {};
}

}  // namespace zw::brand
