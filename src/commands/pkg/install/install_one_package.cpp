#include "commands/pkg/install/install_one_package.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "commands/pkg/install/binary_check.h"
#include "commands/pkg/install/package_json.h"
#include "commands/pkg/install/placement.h"
#include "commands/pkg/install/scripts.h"
#include "core/archive_safety.h"
#include "core/integrity.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "core/signature.h"
#include "hints/hints.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::pkg {

namespace fs = std::filesystem;

namespace {

Json copy_or(const Json& entry, std::string_view key, Json fallback) {
  const Json* v = json::find(entry, key);
  return v != nullptr ? *v : fallback;
}

// The plan entry as the installation reads it.
struct Plan {
  std::string slug;
  std::optional<std::string> owner;  // an empty owner counts as none: nothing can be bound to it
  std::string version;
  std::string type;
  std::string name;
  std::string tarball;
  std::string integrity;
  std::string signature;
  std::optional<std::string> signing_key_id;
  bool needs_sudo = false;

  std::string at() const { return fmt::format("{}@{}", name, version); }
};

Plan read_plan(const Json& entry) {
  Plan p;
  p.slug = json::string_or(entry, "slug");
  p.owner = json::string_field(entry, "owner");
  if (p.owner && p.owner->empty()) p.owner.reset();
  p.version = json::string_or(entry, "version");
  p.type = normalize_page_kind(json::string_or(entry, "type"));
  if (auto name = json::string_field(entry, "name"))
    p.name = *name;
  else
    p.name = p.owner ? fmt::format("{}/{}", *p.owner, p.slug) : p.slug;
  p.tarball = json::string_or(entry, "tarball");
  p.integrity = json::string_or(entry, "integrity");
  p.signature = json::string_or(entry, "signature");
  p.signing_key_id = json::string_field(entry, "signing_key_id");
  const Json* sudo = json::find(entry, "needs_sudo");
  p.needs_sudo = sudo != nullptr && sudo->is_boolean() && sudo->get<bool>();
  return p;
}

Hint unverified_hint(std::string message) { return hints::make_warn_hint("UNVERIFIED_CODE", std::move(message)); }

// Streams the tarball into the temporary cache file while hashing it, and hands it to the safety
// check as it comes; the body of a failed reply is not the tarball and is dropped.
class TarballSink final : public ResponseSink {
 public:
  TarballSink(platform::TempFile& file, IntegrityDigest& digest, TarballStream* check, TarballStream* unpack)
      : file_(file), digest_(digest), check_(check), unpack_(unpack) {}
  Result<void> head(const ResponseHead& head) override {
    status_ = head.status;
    return ok();
  }
  Result<void> chunk(std::string_view bytes) override {
    if (!is_2xx(status_)) return ok();
    size_ += bytes.size();
    if (size_ > kMaxTarballDownloadBytes) {
      too_large_ = true;
      return Error("download too large");
    }
    ZW_TRY_VOID(digest_.update(bytes));
    ZW_TRY_VOID(file_.write(bytes));
    if (check_ != nullptr) check_->feed(bytes);
    if (unpack_ != nullptr) unpack_->feed(bytes);
    return ok();
  }
  bool too_large() const { return too_large_; }

 private:
  platform::TempFile& file_;
  IntegrityDigest& digest_;
  TarballStream* check_;
  TarballStream* unpack_;
  std::uint16_t status_ = 0;
  std::uint64_t size_ = 0;
  bool too_large_ = false;
};

struct Download {
  platform::TempFile file;
  std::string integrity;
  // The safety check of the bytes, under way since the download began (nothing when it could
  // not be started: the cache file is checked instead).
  std::unique_ptr<TarballStream> safety;
};

Result<Download> download_tarball(const ApiClient& client, const Plan& plan, const fs::path& cache_file,
                                  TarballStream* unpack) {
  std::error_code ec;
  fs::create_directories(cache_file.parent_path(), ec);
  if (ec) return Error(fmt::format("creating {}: {}", platform::path_text(cache_file.parent_path()), ec.message()));
  Download d{ZW_TRY(platform::TempFile::create_beside(cache_file, "part")), {}, nullptr};
  IntegrityDigest digest = ZW_TRY(IntegrityDigest::start());
  d.safety = TarballStream::check(platform::path_text(cache_file));
  TarballSink sink(d.file, digest, d.safety.get(), unpack);
  auto head = client.get_response(ApiPath::handed_back_by_wiki(plan.tarball), sink);
  if (sink.too_large()) return Error(fmt::format("download of {} exceeds 8 GiB; refused", plan.at()));
  if (!head) return std::move(head).error();
  if (!is_2xx(head->status)) return Error(fmt::format("download failed for {}: HTTP {}", plan.at(), head->status));
  d.integrity = ZW_TRY(digest.finish());
  return d;
}

// The digest and the five signature checks, in order. Returns the UNVERIFIED_CODE hint when
// --allow-unsigned let a check through (the first reason only).
Result<std::optional<Hint>> check_trust(const Plan& plan, const std::string& computed, const InstallOptions& options,
                                        const std::optional<RegistryKeyPin>& key) {
  std::optional<std::string> lifted;
  const auto lift = [&](std::string what) {
    if (!lifted) lifted = std::move(what);
  };
  if (!plan.integrity.empty() && plan.integrity != computed)
    return Error(
        fmt::format("integrity check failed for {}: expected {}, got {}", plan.at(), plan.integrity, computed));
  if (plan.integrity.empty()) {
    if (!options.allow_unsigned)
      return Error(fmt::format(
          "refusing to install {}: no trusted integrity hash (pass --allow-unsigned to override)", plan.at()));
    lift("a trusted integrity hash");
  }
  if (!plan.owner) {
    if (!options.allow_unsigned)
      return Error(fmt::format(
          "cannot verify {}: no owner to bind a signature to (pass --allow-unsigned to override)", plan.at()));
    lift("a signature check: no owner to bind it to");
  } else if (plan.signature.empty()) {
    if (!options.allow_unsigned)
      return Error(
          fmt::format("refusing to install {}: release is not signed (pass --allow-unsigned to override)", plan.at()));
    lift("a signature check: the release is not signed");
  } else if (!key) {
    if (!options.allow_unsigned)
      return Error(fmt::format(
          "cannot verify {}: registry signing key unavailable (pass --allow-unsigned to override)", plan.at()));
    lift("a signature check: the registry signing key was unavailable");
  } else {
    if (plan.signing_key_id && *plan.signing_key_id != key->key_id)
      return Error(fmt::format("signing-key mismatch for {}: signed by {}, pinned key is {}", plan.at(),
                               *plan.signing_key_id, key->key_id));
    if (!verify_package_signature(*plan.owner, plan.slug, plan.version, plan.integrity, plan.signature,
                                  key->public_key))
      return Error(fmt::format("signature verification FAILED for {}: refusing to install", plan.at()));
  }
  if (!lifted) return std::optional<Hint>();
  return std::optional<Hint>(
      unverified_hint(fmt::format("{} was installed without {} (--allow-unsigned)", plan.at(), *lifted)));
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string errno_text(int err) { return std::strerror(err); }

// A staging folder of this run that the download is unpacked into as it arrives, so that the
// unpacking ends about when the download does. Nothing in it is used before every check passed;
// dropped before then, it takes its folder and the store folders made for it away again, so a
// refused download leaves the store as it was.
class EarlyUnpack {
 public:
  // Nothing when it cannot start; the install then unpacks the cached file in its turn, and a
  // folder that cannot be made fails there, in its place among the steps.
  static std::unique_ptr<EarlyUnpack> start(const Plan& plan, const fs::path& package_dir, const fs::path& cache_file) {
    const fs::path parent = package_dir.parent_path();
    if (plan.owner && is_link(parent)) return nullptr;
    std::unique_ptr<EarlyUnpack> early(new EarlyUnpack());
    // The folders missing on the way to the parent, outermost first.
    std::vector<fs::path> missing;
    for (fs::path p = parent; !p.empty() && !entry_exists(p); p = p.parent_path()) {
      missing.insert(missing.begin(), p);
      if (p == p.parent_path()) break;
    }
    for (const fs::path& p : missing) {
      if (::mkdir(p.c_str(), 0777) != 0) return nullptr;
      early->made_.push_back(p);
    }
    auto staging = platform::TempFolder::create_staging(package_dir);
    if (!staging) return nullptr;
    early->staging_.emplace(std::move(*staging));
    early->stream_ = TarballStream::unpack(platform::path_text(cache_file), early->staging_->path());
    if (!early->stream_) return nullptr;
    return early;
  }
  ~EarlyUnpack() {
    stream_.reset();
    if (staging_) (void)staging_->remove();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  }
  EarlyUnpack(const EarlyUnpack&) = delete;
  EarlyUnpack& operator=(const EarlyUnpack&) = delete;

  TarballStream* stream() const { return stream_.get(); }
  const fs::path& staging_path() const { return staging_->path(); }

  // Every check passed: the install goes on with the folder, and with the unpacking's verdict.
  platform::TempFolder keep(Result<void>& unpacked) {
    unpacked = stream_->finish();
    stream_.reset();
    made_.clear();
    platform::TempFolder folder = std::move(*staging_);
    staging_.reset();
    return folder;
  }

 private:
  EarlyUnpack() = default;
  std::vector<fs::path> made_;
  std::optional<platform::TempFolder> staging_;
  std::unique_ptr<TarballStream> stream_;
};

// Puts the extracted staging folder in the package folder's place. Returns where the previous
// version now stands (a staging name), or nothing when there was none.
Result<std::optional<fs::path>> swap_into_place(platform::TempFolder& staging, const fs::path& package_dir,
                                               const Plan& plan) {
  const fs::path staged = staging.path();
  if (::chmod(staged.c_str(), static_cast<mode_t>(0777 & ~platform::current_umask())) != 0) {
    const int err = errno;
    return Error(fmt::format("failed to install {}: {}", plan.at(), errno_text(err)));
  }
  if (!entry_exists(package_dir)) {
    if (auto moved = platform::rename_entry(staged, package_dir); !moved)
      return Error(fmt::format("failed to install {}: {}", plan.at(), errno_text(moved.error().sys_errno())));
    (void)staging.release();
    return std::optional<fs::path>();
  }
  // One exchange, so a kill at any moment leaves a package folder in place.
  const Result<bool> exchanged = platform::exchange_entries(staged, package_dir);
  if (!exchanged)
    return Error(fmt::format("failed to install {}: {}", plan.at(), errno_text(exchanged.error().sys_errno())));
  if (*exchanged) return std::optional<fs::path>(staging.release());
  // A file system without the exchange: two renames, the old version set aside first.
  fs::path aside = staged;
  aside += ".old";
  if (auto moved = platform::rename_entry(package_dir, aside); !moved)
    return Error(fmt::format("failed to install {}: {}", plan.at(), errno_text(moved.error().sys_errno())));
  if (auto moved = platform::rename_entry(staged, package_dir); !moved) {
    (void)platform::rename_entry(aside, package_dir);
    return Error(fmt::format("failed to install {}: {}", plan.at(), errno_text(moved.error().sys_errno())));
  }
  (void)staging.release();
  return std::optional<fs::path>(aside);
}

// From the swap on, the previous version waits under a staging name. Any failure before the
// install is complete puts it back (or, for a first install, removes the new folder), so the
// folder always holds what the records say.
class SwapGuard {
 public:
  // `records`: the index as it was before this package, put back on a roll-back (none: nothing
  // was recorded ahead of the swap).
  SwapGuard(fs::path package_dir, std::optional<fs::path> old_copy, const Json* records)
      : package_dir_(std::move(package_dir)), old_copy_(std::move(old_copy)), records_(records) {}
  SwapGuard(const SwapGuard&) = delete;
  SwapGuard& operator=(const SwapGuard&) = delete;
  ~SwapGuard() {
    if (armed_) (void)roll_back();
  }

  // Returns whether the previous version is back in place.
  bool roll_back() {
    armed_ = false;
    (void)platform::remove_tree(package_dir_);
    const bool put_back = old_copy_ && platform::rename_entry(*old_copy_, package_dir_).has_value();
    if (records_ != nullptr) (void)write_installed(*records_);
    return put_back;
  }
  // The new version stays; the previous copy goes.
  void commit() {
    armed_ = false;
    if (old_copy_) (void)platform::remove_tree(*old_copy_);
  }

 private:
  fs::path package_dir_;
  std::optional<fs::path> old_copy_;
  const Json* records_;
  bool armed_ = true;
};

std::vector<std::string> previous_delivered(const Json& installed, const std::string& name) {
  if (!installed.is_object()) return {};
  auto it = installed.find(name);
  if (it == installed.end()) return {};
  return json::string_elements(json::find(*it, "delivered_skills"));
}

Json* previous_entry(Json& installed, const std::string& name) {
  if (!installed.is_object()) return nullptr;
  auto it = installed.find(name);
  return it == installed.end() ? nullptr : &*it;
}

std::vector<std::string> merge_rules(const InstallRunSteps& steps, const Json& installed, const std::string& name,
                                     const BinRuleRegistration& reg) {
  if (steps.merge_registered_permissions) return steps.merge_registered_permissions(installed, name, reg.rules, reg.added);
  if (!installed.is_object()) return {};
  auto it = installed.find(name);
  if (it == installed.end()) return {};
  const Json* written = json::find(*it, "written_permissions");
  if (written != nullptr && written->is_array()) return json::string_elements(written);
  return json::string_elements(json::find(*it, "registered_permissions"));
}

BinRuleRegistration register_rules(const InstallRunSteps& steps, const fs::path& package_dir, const std::string& name,
                                   Hints& hints) {
  if (!steps.register_bin_permissions) return {};
  return steps.register_bin_permissions(package_dir, name, hints);
}

void append(Hints& to, Hints from) {
  for (Hint& h : from) to.push_back(std::move(h));
}

struct Delivery {
  std::vector<std::string> delivered;
  std::vector<std::string> removed;
};

Result<Delivery> deliver(const InstallRunSteps& steps, const fs::path& package_dir, const Plan& plan,
                         const fs::path& skills_dir, const std::vector<std::string>& previous, Hints& hints) {
  if (!steps.deliver_skills) return Delivery{};
  skills::SkillDeliveryReport report =
      ZW_TRY(steps.deliver_skills(package_dir, plan.type, plan.slug, plan.owner, skills_dir, previous));
  if (steps.skill_delivery_hints) append(hints, steps.skill_delivery_hints(plan.name, report));
  return Delivery{std::move(report.delivered), std::move(report.removed)};
}

Result<fs::path> package_dir_for(const Plan& plan) {
  const auto owner = plan.owner ? std::optional<std::string_view>(*plan.owner) : std::nullopt;
  return zw::package_dir(owner, plan.slug, "the resolver");
}

// The version the folder's completeness marker names; nothing for a folder without a readable one.
std::optional<std::string> marker_version(const fs::path& dir) {
  const std::optional<CompleteMarker> marker = read_complete_marker(dir);
  return marker ? std::optional<std::string>(marker->version) : std::nullopt;
}

// The heal road is taken only for a folder that holds the recorded version whole, as its
// completeness marker says (the package's own package.json may name another version, and a
// half-removed folder still has one). A missing or partial folder, or one a stopped run left
// with another version, is installed afresh.
bool folder_holds_version(const fs::path& dir, const std::string& version, const std::string& integrity) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::optional<CompleteMarker> held = read_complete_marker(dir);
  return held && held->version == version && (integrity.empty() || held->integrity == integrity);
}

// Says what the heal changed when a recorded package is installed again.
Hint reinstalled_hint(const Plan& plan, const fs::path& dir, bool pending) {
  std::string why;
  if (pending)
    why = "a stopped run had not finished installing it";
  else if (const std::optional<std::string> held = marker_version(dir); held && *held != plan.version)
    why = fmt::format("its store folder held {} from a stopped run", *held);
  else
    why = "its store folder was missing or not whole";
  return hints::make_info_hint("PACKAGE_REINSTALLED",
                               fmt::format("{}: {}; {} was installed again", plan.name, why, plan.version));
}

// The entry recorded ahead of the swap: the new version, marked unfinished until the whole
// install is recorded. A run stopped in between leaves a record that the next install finishes.
Json pending_entry(const Json& installed, const Plan& plan, const std::string& integrity) {
  Json entry = Json::object();
  if (const Json* prev = json::find(installed, plan.name); prev != nullptr && prev->is_object()) entry = *prev;
  entry["version"] = plan.version;
  entry["type"] = plan.type;
  entry["owner"] = plan.owner ? Json(*plan.owner) : Json(nullptr);
  entry["slug"] = plan.slug;
  entry["integrity"] = integrity;
  entry["install_pending"] = true;
  return entry;
}

Json lock_entry(const Plan& plan, const Json& plan_entry, const std::string& integrity) {
  Json lock = Json::object();
  lock["version"] = plan.version;
  lock["type"] = plan.type;
  lock["owner"] = plan.owner ? Json(*plan.owner) : Json(nullptr);
  lock["slug"] = plan.slug;
  lock["integrity"] = integrity;
  lock["dependencies"] = copy_or(plan_entry, "dependencies", Json::object());
  lock["tarball"] = plan.tarball;
  lock["org_id"] = copy_or(plan_entry, "org_id", nullptr);
  lock["dev"] = json::is_true(json::find(plan_entry, "dev"));
  lock["optional"] = json::is_true(json::find(plan_entry, "optional"));
  return lock;
}

Result<std::string> heal(const Plan& plan, const Json& plan_entry, Json& installed, Json& lock_packages,
                         const InstallOptions& options, Hints& hints, const InstallRunSteps& steps) {
  const fs::path package_dir = ZW_TRY(package_dir_for(plan));
  const fs::path skills_dir = ZW_TRY(skills::pkg_claude_skills_dir());
  std::vector<std::string> current = previous_delivered(installed, plan.name);
  std::vector<std::string> removed;

  const std::vector<skills::SkillUnit> units = steps.package_skill_units
                                                   ? steps.package_skill_units(package_dir, plan.type, plan.slug,
                                                                               plan.owner)
                                                   : std::vector<skills::SkillUnit>{};
  if (steps.skills_need_delivery && steps.skills_need_delivery(units, skills_dir, current)) {
    Delivery d = ZW_TRY(deliver(steps, package_dir, plan, skills_dir, current, hints));
    current = std::move(d.delivered);
    removed = std::move(d.removed);
    if (Json* prev = previous_entry(installed, plan.name); prev != nullptr && prev->is_object())
      (*prev)["delivered_skills"] = current;
  }
  if (steps.mirror_install_skills) append(hints, steps.mirror_install_skills(current, removed, plan.name, true));

  if (options.ignore_scripts)
    note_managed_files_withheld(package_dir, plan.name, hints);
  else
    reassert_managed_files(package_dir, plan.name, hints);
  if (Json* prev = previous_entry(installed, plan.name); prev != nullptr)
    place_layout_files(package_dir, plan.name, *prev, hints, options.ignore_scripts);

  const BinRuleRegistration reg = register_rules(steps, package_dir, plan.name, hints);
  if (!reg.rules.empty()) {
    std::vector<std::string> written = merge_rules(steps, installed, plan.name, reg);
    if (Json* prev = previous_entry(installed, plan.name); prev != nullptr && prev->is_object()) {
      (*prev)["written_permissions"] = written;
      (*prev)["registered_permissions"] = reg.rules;
    }
  }

  if (!options.ignore_scripts) {
    if (const std::optional<BinaryPaths> paths = cli_binary_paths(plan_entry, package_dir);
        paths && compare_file_digests(paths->copy, paths->deployed) != DigestCompare::Same) {
      const Json* prev = previous_entry(installed, plan.name);
      if (prev != nullptr && json::is_true(json::find(*prev, "linked")))
        hints.push_back(
            unverified_hint(fmt::format("{}: the install script of a linked checkout ran unverified", plan.name)));
      if (auto ran = run_install_scripts(plan_entry, package_dir, plan.name, plan.needs_sudo, options); !ran) {
        hints.push_back(busy_binary_note(plan.name, plan.version, paths->deployed, ran.error().text()));
      } else if (auto note = check_binary_deployed(plan_entry, package_dir, plan.name, true)) {
        hints.push_back(std::move(*note));
      } else {
        hints.push_back(hints::make_info_hint(
            "BINARY_REDEPLOYED",
            fmt::format("{}: the package was already at {} but {} was a different build; the install script re-ran "
                        "and it now matches",
                        plan.name, plan.version, platform::path_text(paths->deployed))));
      }
    }
  }
  // A run stopped between the two records leaves the lock file without the package.
  const Json* locked = lock_packages.is_object() ? json::find(lock_packages, plan.name) : nullptr;
  if (lock_packages.is_object() && (locked == nullptr || json::string_or(*locked, "version") != plan.version)) {
    const Json* prev = previous_entry(installed, plan.name);
    lock_packages[plan.name] =
        lock_entry(plan, plan_entry, prev != nullptr ? json::string_or(*prev, "integrity") : plan.integrity);
  }
  return plan.name;
}

}  // namespace

std::size_t sweep_stale_staging(const fs::path& package_dir, const Json& installed, const fs::path& own) {
  if (!package_dir.has_parent_path() || !package_dir.has_filename()) return 0;
  const std::string prefix = platform::staging_prefix(package_dir);
  // A folder a key of the index names is an installed package's, whatever its name.
  const fs::path root = store_root();
  const auto recorded = [&](const fs::path& folder) {
    if (!installed.is_object()) return false;
    for (auto it = installed.begin(); it != installed.end(); ++it)
      if ((root / fs::path(it.key())).lexically_normal() == folder.lexically_normal()) return true;
    return false;
  };
  std::error_code ec;
  fs::directory_iterator it(package_dir.parent_path(), ec);
  if (ec) return 0;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (platform::is_staging_name(platform::path_text(it->path().filename()), prefix) && !recorded(it->path()) &&
        (own.empty() || it->path() != own))
      stale.push_back(it->path());
  }
  for (const fs::path& p : stale) (void)platform::remove_tree(p);
  return stale.size();
}

Result<std::string> install_one_package(const ApiClient& client, const Json& plan_entry, Json& installed,
                                        Json& lock_packages, const InstallOptions& options,
                                        const std::optional<RegistryKeyPin>& pinned_key, Hints& hints,
                                        const InstallRunSteps& steps) {
  const Plan plan = read_plan(plan_entry);
  const auto owner_view = plan.owner ? std::optional<std::string_view>(*plan.owner) : std::nullopt;

  if (const Json* prev = installed.is_object() ? json::find(installed, plan.name) : nullptr) {
    const std::optional<std::string> version = json::string_field(*prev, "version");
    if (version && *version == plan.version) {
      const fs::path dir = ZW_TRY(package_dir_for(plan));
      // A staging folder left beside it means a run was killed midway, and the folder may hold
      // the version that run brought; it is swept and the recorded version installed afresh.
      const bool killed_midway = sweep_stale_staging(dir, installed) > 0;
      const bool pending = json::is_true(json::find(*prev, "install_pending"));
      // A linked checkout is the user's own folder, whatever it holds.
      if (json::is_true(json::find(*prev, "linked")) ||
          (!killed_midway && !pending && folder_holds_version(dir, plan.version, json::string_or(*prev, "integrity"))))
        return heal(plan, plan_entry, installed, lock_packages, options, hints, steps);
      hints.push_back(reinstalled_hint(plan, dir, pending));
    }
  }

  // Names become paths only once they are known to be safe, before anything is touched.
  const fs::path package_dir = ZW_TRY(zw::package_dir(owner_view, plan.slug, "the resolver"));
  const fs::path cache_file = ZW_TRY(cached_tarball_path(owner_view, plan.slug, plan.version, "the resolver"));

  if (plan.tarball.empty()) return Error(fmt::format("{}: resolver returned no tarball URL", plan.at()));
  std::unique_ptr<EarlyUnpack> early = EarlyUnpack::start(plan, package_dir, cache_file);
  Download download =
      ZW_TRY(download_tarball(client, plan, cache_file, early ? early->stream() : nullptr));
  // Verified before it is cached, unpacked or run: a refusal leaves the cache as it was.
  const std::optional<Hint> unverified = ZW_TRY(check_trust(plan, download.integrity, options, pinned_key));
  ZW_TRY_VOID(download.file.commit_to_unsynced(cache_file));
  if (unverified) hints.push_back(*unverified);

  ZW_TRY_VOID(download.safety ? download.safety->finish() : check_tarball_safety(cache_file));

  const fs::path parent = package_dir.parent_path();
  if (plan.owner && is_link(parent))
    return Error(
        fmt::format("{} is a symbolic link, not a folder of the store; nothing was changed", platform::path_text(parent)));
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error(fmt::format("creating {}: {}", platform::path_text(parent), ec.message()));
  }
  sweep_stale_staging(package_dir, installed, early ? early->staging_path() : fs::path());
  Result<void> extracted = ok();
  platform::TempFolder staging;
  if (early) {
    staging = early->keep(extracted);
    early.reset();
  } else {
    staging = ZW_TRY(platform::TempFolder::create_staging(package_dir));
    extracted = extract_tarball(cache_file, staging.path());
  }
  if (!extracted) {
    Error e = std::move(extracted).error();
    e.push_context(fmt::format("failed to extract tarball for {}", plan.at()));
    return e;
  }

  ZW_TRY_VOID(write_complete_marker(staging.path(), CompleteMarker{plan.version, download.integrity})
                  .context("failed to install {}", plan.at()));
  // Recorded before the move, so that no stop leaves a folder without a record.
  const bool recorded_ahead = installed.is_object();
  if (recorded_ahead) {
    Json ahead = installed;
    ahead[plan.name] = pending_entry(installed, plan, download.integrity);
    ZW_TRY_VOID(write_installed(ahead));
  }

  auto swap = swap_into_place(staging, package_dir, plan);
  if (!swap) {
    if (recorded_ahead) (void)write_installed(installed);
    return std::move(swap).error();
  }
  const std::optional<fs::path> old_copy = std::move(*swap);

  SwapGuard swapped(package_dir, old_copy, recorded_ahead ? &installed : nullptr);

  if (!options.ignore_scripts) {
    if (auto ran = run_install_scripts(plan_entry, package_dir, plan.name, plan.needs_sudo, options); !ran) {
      const bool put_back = swapped.roll_back();
      Error e = std::move(ran).error();
      e.push_context(fmt::format(
          "{0}'s install script failed, so the install was rolled back ({1}). To install without running it: "
          "zorv-wiki pkg install {0} --ignore-scripts, then run the script by hand from the package directory: "
          "bash ./install.sh",
          plan.name,
          put_back ? "the previous version was put back" : "the package directory was removed"));
      return e;
    }
    if (auto note = check_binary_deployed(plan_entry, package_dir, plan.name, true)) hints.push_back(std::move(*note));
  }
  const fs::path skills_dir = ZW_TRY(skills::pkg_claude_skills_dir());
  const Delivery delivery =
      ZW_TRY(deliver(steps, package_dir, plan, skills_dir, previous_delivered(installed, plan.name), hints));
  if (steps.mirror_install_skills)
    append(hints, steps.mirror_install_skills(delivery.delivered, delivery.removed, plan.name, false));

  // Computed before the previous entry is replaced: the merge reads it.
  const BinRuleRegistration reg = register_rules(steps, package_dir, plan.name, hints);
  const std::vector<std::string> written = merge_rules(steps, installed, plan.name, reg);

  if (options.ignore_scripts)
    note_managed_files_withheld(package_dir, plan.name, hints);
  else
    reassert_managed_files(package_dir, plan.name, hints);
  swapped.commit();

  if (installed.is_object()) {
    Json entry = Json::object();
    entry["version"] = plan.version;
    entry["type"] = plan.type;
    entry["owner"] = plan.owner ? Json(*plan.owner) : Json(nullptr);
    entry["slug"] = plan.slug;
    entry["dependencies"] = copy_or(plan_entry, "dependencies", Json::object());
    entry["needs_sudo"] = plan.needs_sudo;
    entry["installedAt"] = now_iso8601();
    entry["integrity"] = download.integrity;
    entry["org_id"] = copy_or(plan_entry, "org_id", nullptr);
    entry["org_name"] = copy_or(plan_entry, "org_name", nullptr);
    entry["dev"] = json::is_true(json::find(plan_entry, "dev"));
    entry["optional"] = json::is_true(json::find(plan_entry, "optional"));
    entry["delivered_skills"] = delivery.delivered;
    entry["registered_permissions"] = reg.rules;
    entry["written_permissions"] = written;
    // What the previous version placed stays known, so an unchanged file is not taken for the
    // user's own and uninstall can still remove it.
    if (const Json* prev = json::find(installed, plan.name); prev != nullptr)
      if (const Json* placed = json::find(*prev, "placed_files")) entry["placed_files"] = *placed;
    installed[plan.name] = std::move(entry);
    place_layout_files(package_dir, plan.name, installed[plan.name], hints, options.ignore_scripts);
  }

  if (lock_packages.is_object()) lock_packages[plan.name] = lock_entry(plan, plan_entry, download.integrity);
  return plan.name;
}

}  // namespace zw::pkg
