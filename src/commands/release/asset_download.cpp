/*
 * Downloads the assets of a release into a folder, or only checks their digests, and prints one
 * report for the run. The listing is read into ListedAsset records and filtered by platform and
 * arch; each remaining body then streams through an AssetSink, which hashes it and, for a
 * download, fills a temporary file beside the target. The temporary replaces the target only after
 * the digest comparison allows it. A failed asset is noted in its row and in the run's lists and
 * the loop goes on, so the outcome is decided once, after the last asset.
 */
#include "client/request_path.h"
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
#include "platform/unicode.h"

namespace zw::release {

using hints::add_hint_action;
using hints::make_error_hint;
using hints::make_hint;
using hints::make_info_hint;
using hints::make_warn_hint;

namespace {

// The temporaries of a download in the output folder, and what the sweep removes.
constexpr std::string_view kDownloadTempSuffix = "download";

// Removes the prefix when there is one, so digests written with and without it compare equal.
std::string_view without_prefix(std::string_view digest) {
  if (digest.starts_with(kIntegrityPrefix)) digest.remove_prefix(kIntegrityPrefix.size());
  return digest;
}

// Hashes the body of a 2xx reply as it arrives and, when given a file, writes it there. Local
// failures are kept apart so they are reported without the request's context.
class AssetSink final : public ResponseSink {
 public:
  // The file pointer is not owned and may be null, which means hash only. A file that is given
  // must outlive the sink and stay at the same address.
  AssetSink(IntegrityDigest digest, platform::TempFile* file) : digest_(std::move(digest)), file_(file) {}

  Result<void> head(const ResponseHead& head) override {
    // The status has to be known before the body: until a 2xx head arrives keep_ is false and
    // chunks are dropped, so an error page is neither hashed nor written.
    keep_ = is_2xx(head.status);
    return {};
  }
  Result<void> chunk(std::string_view bytes) override {
    // Dropped bytes still count as success, so a refused reply can run to its end and the caller
    // can report its HTTP status.
    if (!keep_) return {};
    ZW_TRY_VOID(digest_.update(bytes));
    if (file_ != nullptr) {
      auto written = file_->write(bytes);
      if (!written) {
        // The error is both kept and returned: returning it tells the client to stop, and the copy
        // lets the caller recognise a local write failure.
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

// The start shared by all rows, so every outcome names its asset the same way.
Json row_head(const ListedAsset& a) {
  Json row = Json::object();
  row["filename"] = a.filename;
  row["platform"] = a.platform;
  row["arch"] = a.arch;
  return row;
}

// A new file gets the ordinary mode; a file it replaces keeps its permission bits.
unsigned mode_for(const std::filesystem::path& target) {
  // lstat looks at the path itself, so a symbolic link at the target does not pass on the mode of
  // the file it points to. The link is not a regular file and gets the mode of a new one.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // With a umask of 022 this gives 0644.
  return 0666 & ~platform::current_umask();
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::vector<ListedAsset> read_asset_listing(const Json& reply) {
  std::vector<ListedAsset> listed;
  const Json* assets = reply.is_object() ? json::find(reply, "assets") : nullptr;
  if (assets == nullptr || !assets->is_array()) return listed;
  // Each element yields a record, even one that is not an object; fields it does not supply keep
  // their defaults. An empty download URL is treated like a missing one.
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

// The result is joined to the output folder to form the target path, so a name from the listing
// must pass is_safe_name first. No value means that no file may be made from it.
std::optional<std::string> asset_file_name(std::string_view filename) {
  const std::string_view name = final_component(filename);
  if (!is_safe_name(name)) return std::nullopt;
  return std::string(name);
}

bool asset_digest_matches(std::string_view listed, std::string_view computed) {
  // An empty listed digest never matches, so an asset without one is reported as not ok even when
  // a download keeps it.
  return !listed.empty() && without_prefix(listed) == without_prefix(computed);
}

Result<void> download_release_assets(const ApiClient& client, std::string_view reference, std::string_view version,
                                     const std::filesystem::path& out, const std::optional<std::string>& platform,
                                     const std::optional<std::string>& arch, bool verify) {
  const PathPart package = ZW_TRY(owner_qualified_release_ref(reference, verify ? "verify" : "download", "GET"));
  JsonReply listing = ZW_TRY(
      send_request(client,ZW_TRY(request_path("GET", {"/api/packages/", package, "/", value_segment(version), "/assets"}))));
  // Without a listing there is nothing to work on, so its refusal ends the run at once, unlike the
  // failure of a single asset.
  if (!is_2xx(listing.status)) return output::http_failure(listing.status, listing.body);

  Json rows = Json::array();
  // The end of the run reads this only together with `verify`; a download is judged by `mismatch`,
  // `failed` and `clashed`.
  bool passed = true;          // every asset fetched matched a listed digest
  bool mismatch = false;       // a listed digest differed (download: the file was not kept)
  std::vector<std::string> failed;      // the assets that could not be fetched or kept, with why
  std::vector<std::string> unverified;  // written without a listed digest to check them by
  std::optional<std::string> platform_word;
  std::optional<std::string> arch_word;
  bool folder_ready = false;
  // The names this run has written, with the asset each came from: a later asset of the same
  // name is not written over an earlier one.
  std::map<std::string, std::string> written;
  // The same by case-folded name, with the file written: on a disk that folds case, another name
  // can be that very file.
  std::map<std::string, std::pair<std::string, platform::FileIdentity>> written_folded;
  std::vector<std::string> clashed;

  for (const ListedAsset& asset : read_asset_listing(listing.body)) {
    if (platform) {
      // The filter word is checked once, at the first asset, and reused for the rest. A word that
      // is refused ends the whole run.
      if (!platform_word) platform_word = ZW_TRY(check_platform_only(*platform));
      // Assets marked "any" pass every platform filter. The arch filter below works alike: asking
      // for x64 keeps x64, universal and any, and skips arm64.
      if (asset.platform != *platform_word && asset.platform != "any") continue;
    }
    if (arch) {
      // Folded as upload folds it, so amd64 or X86_64 finds the x64 assets.
      if (!arch_word) arch_word = ZW_TRY(parse_asset_arch(*arch));
      if (asset.arch != *arch_word && asset.arch != "universal" && asset.arch != "any") continue;
    }
    // An asset without a download URL is passed over without a row and does not fail the run.
    if (!asset.download_url) continue;

    // A row for an asset that was not written, so every asset of the run has its row.
    auto not_written = [&](std::string reason, bool clash) {
      Json row = row_head(asset);
      row["written"] = false;
      row["reason"] = std::move(reason);
      passed = false;
      if (clash)
        clashed.push_back(fmt::format("{} ({}/{})", asset.filename, asset.platform, asset.arch));
      rows.push_back(std::move(row));
    };
    std::filesystem::path target;
    std::optional<platform::TempFile> file;
    if (!verify) {
      const std::optional<std::string> name = asset_file_name(asset.filename);
      if (!name) {
        failed.push_back(fmt::format("{} (no usable file name)", asset.filename));
        not_written("the listed file name is not one usable file name; nothing was written for it", false);
        continue;
      }
      // The folder is made at the first asset with a usable name, so a run in which nothing
      // matches leaves no empty folder behind.
      if (!folder_ready) {
        ZW_TRY_VOID(platform::create_folders(out));
        folder_ready = true;
      }
      target = out / *name;
      // What an interrupted download of this file left; a running one's temporary is spared.
      (void)platform::sweep_orphan_temps_of(target, kDownloadTempSuffix, platform::run_start_time(), true);
      // The exact name is tested first; it needs no look at the disk, because this run recorded
      // each name it wrote.
      if (auto first = written.find(*name); first != written.end()) {
        not_written(fmt::format("{} was already written in this run from the {} asset; this one was not "
                                "written over it",
                                platform::path_text(target), first->second),
                    true);
        continue;
      }
      // Equal folded names alone prove nothing. After Tool.zip, the name tool.zip is a second file
      // on a disk that tells case apart and the same file on one that does not, so the identity of
      // what now stands at the target decides. If nothing stands there, the download goes ahead.
      if (auto folded = written_folded.find(utf8::to_lower(*name)); folded != written_folded.end()) {
        const std::optional<platform::FileIdentity> now = platform::file_identity(target);
        if (now && *now == folded->second.second) {
          not_written(fmt::format("{} is the file {} written in this run (this disk does not tell the names "
                                  "apart by case); this one was not written over it",
                                  platform::path_text(target), folded->second.first),
                      true);
          continue;
        }
      }
      // The bytes go to a temporary first, so a file already at the target stays as it was until
      // the new content has been checked.
      auto created = platform::TempFile::create_beside(target, kDownloadTempSuffix);
      if (!created) {
        failed.push_back(fmt::format("{} ({})", asset.filename, created.error().text()));
        not_written(created.error().text(), false);
        continue;
      }
      file = std::move(*created);
    }
    // The digest is started afresh for each asset. The sink points into `file`, so `file` must be
    // set by now and must not be moved while the sink is in use. Verify passes null and writes
    // nothing.
    AssetSink sink(ZW_TRY(IntegrityDigest::start()), file ? &*file : nullptr);
    Result<ResponseHead> head = client.get_response(ApiPath::handed_back_by_wiki(*asset.download_url), sink);
    // The local error is looked at first because a failed write can also surface as a failed
    // request, and its own text names the real cause.
    if (sink.local_error() || !head) {
      // This asset's failure; the others are still fetched, and the run ends with status 1.
      const std::string error = sink.local_error() ? sink.local_error()->text() : head.error().text();
      Json row = row_head(asset);
      row["ok"] = false;
      // Rows carry `written` only for a download; a verify run has nothing to say about it.
      if (!verify) row["written"] = false;
      row["error"] = error;
      passed = false;
      failed.push_back(fmt::format("{} ({})", asset.filename, error));
      rows.push_back(std::move(row));
      continue;
    }

    Json row = row_head(asset);
    // The request worked but the wiki refused it. The sink has dropped the body, so the row gives
    // the status and no digest.
    if (!is_2xx(head->status)) {
      row["ok"] = false;
      if (!verify) row["written"] = false;
      row["http_status"] = head->status;
      passed = false;
      failed.push_back(fmt::format("{} (HTTP {})", asset.filename, head->status));
      rows.push_back(std::move(row));
      continue;
    }
    const std::string computed = ZW_TRY(sink.finish());
    const bool ok = asset_digest_matches(asset.sha256, computed);
    if (!ok) passed = false;
    // Three cases meet here. Verify reports and moves on whatever the result. A download with a
    // listed digest that differs is refused. A download that matches, or has no listed digest,
    // falls through and is kept.
    if (verify || (!ok && !asset.sha256.empty())) {
      // Verify reports every asset this way; download only the one it refused to keep.
      if (!verify) {
        mismatch = true;
        row["written"] = false;
      }
      row["integrity_ok"] = ok;
      row["expected"] = asset.sha256;
      row["computed"] = computed;
      rows.push_back(std::move(row));
      continue;  // the temporary file goes with `file`
    }
    // The mode is set before the commit, so the file appears under its final name with its final
    // permissions. The commit is skipped when setting the mode failed, and both failures share one
    // report.
    auto kept = file->set_mode(mode_for(target));
    if (kept) kept = file->commit_to_unsynced(target);
    if (!kept) {
      failed.push_back(fmt::format("{} ({})", asset.filename, kept.error().text()));
      not_written(kept.error().text(), false);
      continue;
    }
    // Names are recorded only after a successful commit, so an asset that failed does not block a
    // later one of the same name.
    written.emplace(target.filename().string(), fmt::format("{}/{}", asset.platform, asset.arch));
    // The identity is read after the commit, because it must be that of the file now standing
    // under the name. If it cannot be read, only the exact-name test guards this file.
    if (const std::optional<platform::FileIdentity> id = platform::file_identity(target))
      written_folded.emplace(utf8::to_lower(target.filename().string()),
                             std::make_pair(platform::path_text(target), *id));
    if (asset.sha256.empty()) unverified.push_back(asset.filename);
    row["path"] = platform::path_text(target);
    row["written"] = true;
    // This is false for a file kept without a listed digest; the ASSET_NOT_VERIFIED hint explains
    // that case.
    row["integrity_ok"] = ok;
    rows.push_back(std::move(row));
  }

  Json data = Json::object();
  data["reference"] = std::string(reference);
  data["version"] = std::string(version);
  // No rows means that no asset passed the filters with a URL. That is printed as "unavailable"
  // with a warning and is not an error.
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
  // A verify run whose only trouble is differing digests ends here with the one hint. If fetches
  // failed too, it goes on so that the hints below name those assets as well.
  if (verify && !passed && failed.empty()) return output::failure(std::move(data), {std::move(integrity)});
  Hints hints;
  if (!unverified.empty())
    hints.push_back(make_warn_hint("ASSET_NOT_VERIFIED", fmt::format("not verified: the wiki lists no digest for {}",
                                                                     join_names(unverified))));
  // An unverified file alone does not fail the run: it adds a warning, while a mismatch, a clash
  // or a failed asset makes the result an error.
  if (mismatch || (verify && !passed) || !failed.empty() || !clashed.empty()) {
    if (mismatch || (verify && !passed)) hints.push_back(std::move(integrity));
    if (!clashed.empty()) {
      hints.push_back(add_hint_action(
          make_error_hint("ASSET_NAME_TAKEN",
                          fmt::format("{} asset(s) have the file name of one already written in this run and were "
                                      "not written: {}",
                                      clashed.size(), join_names(clashed))),
          "narrow the run to one of them with --platform/--arch, or download each into its own --out folder"));
    }
    if (!failed.empty())
      hints.push_back(make_error_hint(
          "ASSET_DOWNLOAD_FAILED",
          fmt::format("{} asset(s) could not be downloaded; nothing was written for them: {}", failed.size(),
                      join_names(failed))));
    return output::failure(std::move(data), std::move(hints));
  }
  // The wiki's own hints from the listing reply are added only to a successful result, after those
  // made here.
  for (Hint& h : hints::hints_from_response(listing.body)) hints.push_back(std::move(h));
  output::print_ok(std::move(data), std::move(hints));
  return {};
}

}  // namespace zw::release
