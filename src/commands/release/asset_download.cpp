#include "commands/release/asset_download.h"

#include <sys/stat.h>

#include <map>

#include <fmt/core.h>

#include "commands/common/final_component.h"
#include "commands/release/release_assets.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/safe_name.h"

namespace zw::release {

using hints::add_hint_action;
using hints::make_error_hint;
using hints::make_hint;
using hints::make_info_hint;
using hints::make_warn_hint;

namespace {

// The temporaries of a download in the output folder, and what the sweep removes.
constexpr std::string_view kDownloadTempSuffix = "download";

std::string_view without_prefix(std::string_view digest) {
  if (digest.starts_with(kIntegrityPrefix)) digest.remove_prefix(kIntegrityPrefix.size());
  return digest;
}

// Hashes the body of a 2xx reply as it arrives and, when given a file, writes it there. Local
// failures are kept apart so they are reported without the request's context.
class AssetSink final : public ResponseSink {
 public:
  AssetSink(IntegrityDigest digest, platform::TempFile* file) : digest_(std::move(digest)), file_(file) {}

  Result<void> head(const ResponseHead& head) override {
    keep_ = is_2xx(head.status);
    return {};
  }
  Result<void> chunk(std::string_view bytes) override {
    if (!keep_) return {};
    ZW_TRY_VOID(digest_.update(bytes));
    if (file_ != nullptr) {
      auto written = file_->write(bytes);
      if (!written) {
        local_ = written.error();
        return written;
      }
    }
    return {};
  }

  Result<std::string> finish() { return digest_.finish(); }
  const std::optional<Error>& local_error() const { return local_; }

 private:
  IntegrityDigest digest_;
  platform::TempFile* file_;
  bool keep_ = false;
  std::optional<Error> local_;
};

Json row_head(const ListedAsset& a) {
  Json row = Json::object();
  row["filename"] = a.filename;
  row["platform"] = a.platform;
  row["arch"] = a.arch;
  return row;
}

// A new file gets the ordinary mode; a file it replaces keeps its permission bits.
unsigned mode_for(const std::filesystem::path& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0666 & ~platform::current_umask();
}

}  // namespace

std::vector<ListedAsset> read_asset_listing(const Json& reply) {
  std::vector<ListedAsset> listed;
  const Json* assets = reply.is_object() ? json::find(reply, "assets") : nullptr;
  if (assets == nullptr || !assets->is_array()) return listed;
  for (const Json& element : *assets) {
    ListedAsset a;
    if (element.is_object()) {
      auto text = [&](std::string_view key) { return json::string_field(element, key); };
      if (auto v = text("filename")) a.filename = std::move(*v);
      if (auto v = text("platform")) a.platform = std::move(*v);
      if (auto v = text("arch")) a.arch = std::move(*v);
      if (auto v = text("sha256")) a.sha256 = std::move(*v);
      if (auto v = text("download_url"); v && !v->empty()) a.download_url = std::move(*v);
    }
    listed.push_back(std::move(a));
  }
  return listed;
}

std::optional<std::string> asset_file_name(std::string_view filename) {
  const std::string_view name = final_component(filename);
  if (!is_safe_name(name)) return std::nullopt;
  return std::string(name);
}

bool asset_digest_matches(std::string_view listed, std::string_view computed) {
  return !listed.empty() && without_prefix(listed) == without_prefix(computed);
}

Result<void> download_release_assets(const ApiClient& client, std::string_view reference, std::string_view version,
                                     const std::filesystem::path& out, const std::optional<std::string>& platform,
                                     const std::optional<std::string>& arch, bool verify) {
  const std::string package = ZW_TRY(owner_qualified_release_ref(reference, verify ? "verify" : "download", "GET"));
  JsonReply listing =
      ZW_TRY(client.request("GET", fmt::format("/api/packages/{}/{}/assets", package, ZW_TRY(path_segment(version, "GET")))));
  if (!is_2xx(listing.status)) output::exit_on_http_error(listing.status, listing.body);

  Json rows = Json::array();
  bool passed = true;          // every asset fetched matched a listed digest
  bool mismatch = false;       // a listed digest differed (download: the file was not kept)
  std::optional<Json> failed;  // the first row whose fetch answered outside 200-299
  std::optional<std::string> platform_word;
  std::optional<std::string> arch_word;
  bool folder_ready = false;
  // The names this run has written, with the asset each came from: a later asset of the same
  // name is not written over an earlier one.
  std::map<std::string, std::string> written;
  std::vector<std::string> clashed;

  for (const ListedAsset& asset : read_asset_listing(listing.body)) {
    if (platform) {
      if (!platform_word) platform_word = ZW_TRY(check_platform_only(*platform));
      if (asset.platform != *platform_word && asset.platform != "any") continue;
    }
    if (arch) {
      // Folded as upload folds it, so amd64 or X86_64 finds the x64 assets.
      if (!arch_word) arch_word = ZW_TRY(parse_asset_arch(*arch));
      if (asset.arch != *arch_word && asset.arch != "universal" && asset.arch != "any") continue;
    }
    if (!asset.download_url) continue;

    std::filesystem::path target;
    std::optional<platform::TempFile> file;
    if (!verify) {
      const std::optional<std::string> name = asset_file_name(asset.filename);
      if (!name)
        return Error(fmt::format("release asset '{}' has no usable file name; nothing was written for it",
                                 asset.filename));
      if (!folder_ready) {
        ZW_TRY_VOID(platform::create_folders(out));
        folder_ready = true;
      }
      target = out / *name;
      // What an interrupted download of this file left; a running one's temporary is spared.
      (void)platform::sweep_orphan_temps_of(target, kDownloadTempSuffix, platform::run_start_time(), true);
      if (auto first = written.find(*name); first != written.end()) {
        Json row = row_head(asset);
        row["written"] = false;
        row["reason"] = fmt::format("{} was already written in this run from the {} asset; this one was not "
                                    "written over it",
                                    platform::path_text(target), first->second);
        passed = false;
        clashed.push_back(fmt::format("{} ({}/{})", asset.filename, asset.platform, asset.arch));
        rows.push_back(std::move(row));
        continue;
      }
      file = ZW_TRY(platform::TempFile::create_beside(target, kDownloadTempSuffix));
    }
    AssetSink sink(ZW_TRY(IntegrityDigest::start()), file ? &*file : nullptr);
    Result<ResponseHead> head = client.get_response(*asset.download_url, sink);
    if (sink.local_error()) return *sink.local_error();
    if (!head) return std::move(head).error();

    Json row = row_head(asset);
    if (!is_2xx(head->status)) {
      row["ok"] = false;
      row["http_status"] = head->status;
      passed = false;
      if (!failed) failed = row;
      rows.push_back(std::move(row));
      continue;
    }
    const std::string computed = ZW_TRY(sink.finish());
    const bool ok = asset_digest_matches(asset.sha256, computed);
    if (!ok) passed = false;
    if (verify || (!ok && !asset.sha256.empty())) {
      // Verify reports every asset this way; download only the one it refused to keep.
      if (!verify) mismatch = true;
      row["integrity_ok"] = ok;
      row["expected"] = asset.sha256;
      row["computed"] = computed;
      rows.push_back(std::move(row));
      continue;  // the temporary file goes with `file`
    }
    ZW_TRY_VOID(file->set_mode(mode_for(target)));
    ZW_TRY_VOID(file->commit_to(target));
    written.emplace(target.filename().string(), fmt::format("{}/{}", asset.platform, asset.arch));
    row["path"] = platform::path_text(target);
    row["integrity_ok"] = ok;
    rows.push_back(std::move(row));
  }

  Json data = Json::object();
  data["reference"] = std::string(reference);
  data["version"] = std::string(version);
  if (rows.empty()) {
    Hint h = make_warn_hint("NO_ASSETS", platform ? fmt::format("no asset for platform '{}'; try without --platform "
                                                                "to see all",
                                                                *platform)
                                                  : std::string("no matching release assets found"));
    output::print_envelope("unavailable", std::move(data), {std::move(h)}, false);
    return {};
  }
  data["assets"] = std::move(rows);
  Hint integrity = make_error_hint("INTEGRITY_MISMATCH", "one or more assets failed sha256 verification");
  if (verify && !passed) output::print_error_and_exit(std::move(data), {std::move(integrity)});
  if (!verify && (mismatch || failed || !clashed.empty())) {
    Hints hints;
    if (mismatch) hints.push_back(std::move(integrity));
    if (!clashed.empty()) {
      std::string names;
      for (const std::string& c : clashed) names += (names.empty() ? "" : ", ") + c;
      hints.push_back(add_hint_action(
          make_error_hint("ASSET_NAME_TAKEN",
                          fmt::format("{} asset(s) have the file name of one already written in this run and were "
                                      "not written: {}",
                                      clashed.size(), names)),
          "narrow the run to one of them with --platform/--arch, or download each into its own --out folder"));
    }
    if (failed)
      hints.push_back(make_error_hint(
          "ASSET_DOWNLOAD_FAILED",
          fmt::format("{} could not be downloaded (HTTP {}); nothing was written for it",
                      (*failed)["filename"].get<std::string>(), (*failed)["http_status"].get<int>())));
    output::print_error_and_exit(std::move(data), std::move(hints));
  }
  output::print_ok(std::move(data), hints::hints_from_response(listing.body));
  return {};
}

}  // namespace zw::release
