#include "commands/library/library_export.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "commands/library/library_run.h"
#include "core/integrity.h"
#include "core/zip/zip_reader.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/safe_name.h"

namespace zw::library {

namespace {

constexpr std::string_view kFallbackName = "cloud-library";

// The member `key` of an object, nullptr otherwise.
// The first of `keys` present in `value`.
const Json* first_present(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const Json* v = json::find(value, k)) return v;
  return nullptr;
}

ExportRefusal refusal(Json data) { return ExportRefusal{std::nullopt, std::move(data)}; }

// The temporaries of a bundle download beside its target, and what the sweep removes.
constexpr std::string_view kExportTempSuffix = "export";

// Receives the bundle straight into a temporary file beside the target (links at the target
// resolved first, so a link stays a link): the bundle is never held in memory. A reply outside
// 200-299 writes nothing.
class BundleSink final : public ResponseSink {
 public:
  explicit BundleSink(std::filesystem::path target) : target_(std::move(target)) {}

  Result<void> head(const ResponseHead& head) override {
    if (!is_2xx(head.status)) return ok();
    target_ = ZW_TRY(platform::resolve_links(target_));
    // What an interrupted export left beside the bundle.
    (void)platform::sweep_orphan_temps(target_.parent_path(), kExportTempSuffix);
    file_ = ZW_TRY(platform::TempFile::create_beside(target_, kExportTempSuffix));
    digest_ = ZW_TRY(IntegrityDigest::start());
    return ok();
  }
  Result<void> chunk(std::string_view bytes) override {
    if (!file_) return ok();
    bytes_ += bytes.size();
    ZW_TRY_VOID(digest_->update(bytes));
    return file_->write(bytes);
  }

  std::uint64_t bytes() const { return bytes_; }
  const std::optional<platform::TempFile>& file() const { return file_; }
  // The integrity string of the bytes received; once.
  Result<std::string> digest() { return digest_->finish(); }

  // Into place with the target's permission bits, or 0666 & ~umask for a new file.
  Result<void> commit() {
    unsigned mode = 0666 & ~platform::current_umask();
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    ZW_TRY_VOID(file_->set_mode(mode));
    return file_->commit_to_unsynced(target_);
  }

 private:
  std::filesystem::path target_;
  std::optional<platform::TempFile> file_;
  std::optional<IntegrityDigest> digest_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::uint64_t count_parts(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_array()) return value->size();
  // A text "3" is no count, though the lenient reader would take it.
  if (value->is_number()) return json::as_u64(*value).value_or(0);
  return 0;
}

std::string default_bundle_path(std::string_view lib_name) {
  std::string name(lib_name);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  if (name.empty() || !is_safe_name(name + ".zip")) name = std::string(kFallbackName);
  return fmt::format("./{}.zip", name);
}

std::string bundle_request_path(std::string_view url, std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // Only a whole origin (and path) counts: "https://wiki.test:8443/..." does not begin with
  // "https://wiki.test" in this sense.
  if (!base.empty() && url.starts_with(base)) {
    const std::string_view rest = url.substr(base.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?') return std::string(rest);
  }
  return std::string(url);
}

Result<ExportOutcome> export_library(const ApiClient& client, std::string_view id, std::string_view format,
                                     const std::optional<std::string>& out, Hints& hints) {
  Json body = Json::object();
  body["format"] = std::string(format);
  const JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(library_path(id, "POST", "/export")), body));
  if (!is_2xx(reply.status)) return ExportOutcome{ExportRefusal{reply.status, reply.body}};

  const Json& payload = response_payload(reply.body);
  const Json* report_member = json::find(payload, "report");
  const Json& report_object = report_member != nullptr ? *report_member : payload;
  const Json& report = response_payload(report_object);

  const std::uint64_t included = count_parts(json::find(report, "included"));
  const std::uint64_t skipped = count_parts(json::find(report, "skipped"));
  if (skipped > 0)
    hints.push_back(hints::make_warn_hint(
        "LIB_EXPORT_PARTIAL",
        fmt::format("{} part(s) were skipped; the report names each with its reason (skipped is never silent)",
                    skipped)));
  if (included == 0) {
    Json data = Json::object();
    data["report"] = reply.body;
    data["error"] = "export included 0 parts";
    return ExportOutcome{refusal(std::move(data))};
  }

  const Json* bundle = json::find(report, "bundle");
  const Json* url = nullptr;
  if (bundle != nullptr) url = json::find(*bundle, "url");
  if (url == nullptr) url = first_present(payload, {"bundle_url", "url"});
  if (url == nullptr || !url->is_string()) return Error("export report carries no bundle url");

  std::optional<std::string> expected;
  if (bundle != nullptr)
    if (const Json* d = json::find(*bundle, "sha256"); d != nullptr && d->is_string()) expected = d->get<std::string>();
  std::string lib_name(kFallbackName);
  const Json* name = json::find(report, "libName");
  if (name == nullptr) name = json::find(payload, "lib_name");
  if (name != nullptr && name->is_string()) lib_name = name->get<std::string>();

  const std::string path = out ? *out : default_bundle_path(lib_name);

  // The bundle goes to a temporary file, is checked there and only then takes the name; a file
  // that fails the check is removed with the sink.
  BundleSink sink{std::filesystem::path(path)};
  const ResponseHead head =
      ZW_TRY(client.get_response(ApiPath::handed_back_by_wiki(bundle_request_path(url->get_ref<const std::string&>(), client.base_url())), sink));
  if (!is_2xx(head.status)) {
    Json data = Json::object();
    data["http_status"] = head.status;
    data["error"] = "bundle download failed";
    data["report"] = reply.body;
    return ExportOutcome{refusal(std::move(data))};
  }
  const std::filesystem::path& staged = sink.file()->path();

  if (expected) {
    std::string got = ZW_TRY(sink.digest());
    if (got.starts_with("sha256-")) got.erase(0, 7);
    if (got != *expected) {
      Json data = Json::object();
      data["error"] = "bundle sha256 mismatch";
      data["expected"] = *expected;
      data["got"] = got;
      return ExportOutcome{refusal(std::move(data))};
    }
  } else if (!zip::is_complete_zip(staged)) {
    // Without a digest the end record is all there is to tell a cut-off download.
    Json data = Json::object();
    data["error"] = "bundle download is incomplete (no zip end record)";
    data["bytes"] = sink.bytes();
    data["report"] = reply.body;
    return ExportOutcome{refusal(std::move(data))};
  }

  ZW_TRY_VOID(sink.commit());
  return ExportOutcome{LibraryExport{path, lib_name, expected, reply.body, sink.bytes()}};
}

Error refusal_end(const ExportRefusal& refusal, Hints hints) {
  if (refusal.http_status) return output::http_failure(*refusal.http_status, refusal.data);
  return output::failure(refusal.data, std::move(hints));
}

}  // namespace zw::library
