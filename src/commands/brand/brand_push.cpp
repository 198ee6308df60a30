#include "commands/brand/brand_push.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <optional>
#include <set>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/raw_body.h"
#include "commands/brand/brand_guide.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/base64.h"
#include "support/json_util.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/utf8.h"

namespace zw::brand {
namespace {

// The bytes of a file of the guide folder; nothing when the path leads outside it (as written or
// through a link) or names no regular file there.
std::optional<std::string> read_guide_file(const std::filesystem::path& directory, std::string_view path) {
  const GuideFile found = locate_guide_file(directory, path);
  if (found.place != GuideFile::Place::file) return std::nullopt;
  return platform::read_regular_file(found.real);
}

// About how large the body will be, so that it is allocated once: a body grown by doubling
// holds two copies while it moves.
std::size_t expected_body_size(const std::optional<std::filesystem::path>& directory,
                               const std::vector<std::string>& referenced, std::size_t guide_size) {
  std::size_t total = 2 * guide_size + 4096;
  if (!directory) return total;
  auto add = [&](std::string_view path, bool encoded) {
    const GuideFile found = locate_guide_file(*directory, path);
    if (found.place != GuideFile::Place::file) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(found.real, ec);
    if (ec) return;
    total += (encoded ? (size + 2) / 3 * 4 : size + size / 8) + 2 * path.size() + 64;
  };
  for (const std::string& path : referenced) add(path, true);
  for (const char* name : {"SKILL.md", "README.md"}) add(name, false);
  return total;
}

// The commit's body, written as text: the guide's encoded files are held once, in the body that
// is sent, never as a value, its dump and a copy of both.
class FilesBody {
 public:
  explicit FilesBody(std::size_t expected_size) {
    text_.reserve(expected_size);
    text_ = "{\"files\":[";
  }

  void add_text(std::string_view path, std::string_view content) {
    open_entry(path);
    text_ += json::compact(Json(std::string(content)));
    text_ += '}';
    ++count_;
  }

  // Base64 needs no escaping; it is encoded straight into the body, a piece at a time.
  void add_base64(std::string_view path, std::string_view bytes) {
    open_entry(path);
    text_ += '"';
    constexpr std::size_t kPiece = 3 * 16384;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) text_ += base64_encode(bytes.substr(at, kPiece));
    text_ += "\",\"encoding\":\"base64\"}";
    ++count_;
  }

  std::size_t count() const { return count_; }

  std::string finish(std::string_view message) && {
    text_ += "],\"message\":";
    text_ += json::compact(Json(std::string(message)));
    text_ += '}';
    return std::move(text_);
  }

 private:
  void open_entry(std::string_view path) {
    if (count_ > 0) text_ += ',';
    text_ += "{\"path\":";
    text_ += json::compact(Json(std::string(path)));
    text_ += ",\"content\":";
  }

  std::string text_;
  std::size_t count_ = 0;
};

}  // namespace

Result<void> push_brand_guide(const ApiClient& client, std::string_view owner, const Json& guide,
                              const std::optional<std::filesystem::path>& directory,
                              const std::optional<std::string>& message) {
  // The page's path is made where a request needs it: a guide whose owner cannot make one is still
  // checked first, and refused with its findings.
  const Result<PathSegment> page_path = PathSegment::of_page_ref(std::string(owner) + "/brand", "POST");
  const std::vector<std::string> referenced = referenced_files(guide);

  // Which referenced files, missing here, the page already holds. A path that would leave the
  // folder, as written or through a link, is never asked for: it counts as absent on both sides.
  std::set<std::string> page_files;
  if (directory) {
    for (const std::string& path : referenced) {
      if (utf8::trim(path).empty() || locate_guide_file(*directory, path).place != GuideFile::Place::absent) continue;
      const PathSegment page = ZW_TRY(Result<PathSegment>(page_path));
      const RequestPath file = ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", file_segments(path)}));
      const Result<BytesReply> reply = client.get_bytes(file);
      if (reply && reply->status == 200) page_files.insert(path);
    }
  }

  const BrandCheck check = validate_brand_json(guide, directory, owner, page_files);
  if (!check.errors.empty()) {
    Json data = Json::object();
    data["owner"] = std::string(owner);
    data["errors"] = Json(check.errors);
    return output::failure(std::move(data), brand_error_hints(check.errors));
  }

  // The user's own file: its numbers go as written (1.50 stays 1.50, 30 digits stay 30 digits).
  std::string guide_text = json::pretty_user_file(guide) + "\n";
  Hints left_out;
  FilesBody files(expected_body_size(directory, referenced, guide_text.size()));
  files.add_text("brand.json", guide_text);
  if (directory) {
    for (const std::string& path : referenced) {
      std::optional<std::string> bytes = read_guide_file(*directory, path);
      if (bytes) files.add_base64(path, *bytes);
    }
    for (const char* name : {"SKILL.md", "README.md"}) {
      // Nothing leaves the machine through a link out of the folder being sent.
      if (locate_guide_file(*directory, name).place == GuideFile::Place::outside) {
        left_out.push_back(hints::make_warn_hint(
            "BRAND_LINK_LEFT_OUT", fmt::format("{} is a link that leads out of {}; it was not sent", name,
                                               platform::path_text(*directory))));
        continue;
      }
      std::optional<std::string> text = read_guide_file(*directory, name);
      if (text && utf8::is_valid(*text)) files.add_text(name, *text);
    }
  }
  const std::size_t count = files.count();

  const PathSegment page = ZW_TRY(Result<PathSegment>(page_path));
  JsonReply reply = ZW_TRY(post_json_text(client, ZW_TRY(request_path("POST", {"/api/pages/", page, "/files"})),
                                          std::move(files).finish(message ? *message : std::string("brand guide"))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);

  Hints out = brand_warning_hints(check.warnings);
  for (Hint& h : left_out) out.push_back(std::move(h));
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
