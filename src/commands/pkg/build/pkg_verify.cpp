/*
 * Checks one release end to end and reports the result. The key pin is fetched first, then the
 * manifest, whose version decides which tarball is requested; the tarball streams through a sink
 * into a running digest. The digest is compared with the manifest's integrity text, and the
 * signature is checked over owner, slug, version and integrity, so the owner must be settled
 * before that check. The separate results are joined into one verdict, which selects the success
 * or failure output for the same report and hints.
 */
#include "commands/pkg/build/pkg_verify.h"

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/deployment.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/pkg/signing_key.h"
#include "core/integrity.h"
#include "core/signature.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"

namespace zw::pkg {

namespace {

// Hashes the tarball as it arrives; nothing of it is kept. The body of a failed reply is not
// the tarball and is dropped.
class DigestSink final : public ResponseSink {
 public:
  // Holds a reference, so the digest must outlive the sink; the caller finishes the digest itself
  // once the transfer is over.
  explicit DigestSink(IntegrityDigest& digest) : digest_(digest) {}
  Result<void> head(const ResponseHead& head) override {
    status_ = head.status;
    return ok();
  }
  Result<void> chunk(std::string_view bytes) override {
    // Returning ok for a dropped body lets the transfer run to its end, so the caller can still
    // report the HTTP status. The status starts at 0, so bytes count only after head() has stored
    // a 2xx one.
    if (!is_2xx(status_)) return ok();
    return digest_.update(bytes);
  }

 private:
  IntegrityDigest& digest_;
  std::uint16_t status_ = 0;
};

// The manifest's text at `key`, with an empty text counted as none: an empty owner can
// neither be signed for nor shown as one.
std::optional<std::string> nonempty_text(const Json& manifest, std::string_view key) {
  auto value = json::string_field(manifest, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A name given with an owner keeps it whatever the manifest says; a bare slug takes the
// manifest's owner, else the part of its name before the first "/".
std::optional<std::string> release_owner(const PageRef& ref, const Json& manifest) {
  // An owner that was given but is empty ends the search here with none; it does not fall through
  // to the manifest.
  if (ref.owner) return ref.owner->empty() ? std::nullopt : ref.owner;
  if (auto owner = nonempty_text(manifest, "owner")) return owner;
  if (auto name = json::string_field(manifest, "name")) {
    const auto slash = name->find('/');
    // "acme/tool" has its slash at 4 and gives "acme"; "/tool" has it at 0 and gives no owner, as
    // does a name without a slash.
    if (slash != std::string::npos && slash > 0) return name->substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

Result<int> cmd_pkg_verify(const ApiClient& client, std::string_view reference) {
  const PackageSpec spec = split_package_spec(reference);
  const PathSegment name = ZW_TRY(PathSegment::of_page_ref(spec.name, "GET"));

  // A changed or unreadable pin ends the command here, before anything is downloaded.
  const std::optional<RegistryKeyPin> trusted = ZW_TRY(fetch_signing_key(client));

  // "latest" uses the route without a version segment, leaving the registry to choose the release;
  // any other version is encoded as a segment of its own.
  const RequestPath manifest_path =
      spec.version == "latest"
          ? ZW_TRY(request_path("GET", {"/api/packages/", name, "/manifest"}))
          : ZW_TRY(request_path("GET", {"/api/packages/", name, "/", value_segment(spec.version), "/manifest"}));
  const JsonReply manifest = ZW_TRY(send_request(client, manifest_path));
  if (!is_2xx(manifest.status)) return output::http_failure(manifest.status, manifest.body);

  // The manifest's version replaces the requested one from here on: if "latest" resolves to 1.4.0,
  // then 1.4.0 is what gets downloaded, checked against the signature and reported. Missing
  // integrity or signature texts become empty, which the checks below count as failed.
  const std::string version = json::string_field(manifest.body, "version").value_or(spec.version);
  const std::string integrity = json::string_field(manifest.body, "integrity").value_or("");
  const std::string signature = json::string_field(manifest.body, "signature").value_or("");
  const std::optional<std::string> key_id = json::string_field(manifest.body, "signing_key_id");

  const PageRef ref = split_page_ref(spec.name);
  const std::string& slug = ref.slug;
  const std::optional<std::string> owner = release_owner(ref, manifest.body);

  // The version may now come from the reply rather than from the user, and the segment is marked
  // accordingly.
  const RequestPath tarball_path =
      ZW_TRY(request_path("GET", {"/api/packages/", name, "/", value_segment(version, SegmentSource::reply), "/tarball"}))
          .with_query(build_query_string({{"platform", std::string(deployment::kPlatformSystem)}}));
  IntegrityDigest digest = ZW_TRY(IntegrityDigest::start());
  DigestSink sink(digest);
  const ResponseHead head = ZW_TRY(client.get_response(tarball_path, sink));
  // Must come before finish(): after a failed reply the sink has hashed nothing, and the digest of
  // no bytes would look like a mismatch instead of a failed download.
  if (!is_2xx(head.status))
    return Error(fmt::format(
        "tarball download for {}/{}@{} (platform {}) returned HTTP {}{}", owner.value_or(""), slug, version,
        deployment::kPlatformSystem, head.status,
        head.status == 404 ? " (a platform-specific package may not publish a tarball for this platform)" : ""));
  const std::string computed = ZW_TRY(digest.finish());

  // The texts are compared exactly, so the published value must have the same form as finish()
  // returns.
  const bool integrity_ok = !integrity.empty() && integrity == computed;
  // Without an owner or a pinned key there is nothing to verify against, so the result is false
  // and the release cannot count as verified.
  const bool signature_ok =
      owner && trusted && verify_package_signature(*owner, slug, version, integrity, signature, trusted->public_key);
  // Key ids are compared only when both sides have one. A manifest that names no key passes here
  // and still depends on the signature check.
  const bool key_ok = !key_id || !trusted || *key_id == trusted->key_id;
  const bool verified = integrity_ok && signature_ok && key_ok && !signature.empty();

  Hints hints = hints::hints_from_response(manifest.body);
  if (!owner)
    hints.push_back(
        hints::add_hint_cmd_owned(hints::make_hint(HintLevel::warn, "OWNER_UNKNOWN",
                                                   "could not determine the owner; pass an owner-qualified ref"),
                                  fmt::format("zorv-wiki pkg verify <owner>/{}@{}", hints::quote_cmd_value(slug),
                                              hints::quote_cmd_value(version))));
  if (!integrity_ok)
    hints.push_back(hints::make_hint(HintLevel::error, "INTEGRITY_MISMATCH",
                                     "the downloaded tarball sha256 does not match the published integrity"));
  // An unsigned release gets the warning alone, not the invalid-signature error as well, though
  // both keep it from being verified.
  if (signature.empty())
    hints.push_back(hints::make_hint(HintLevel::warn, "UNSIGNED", "this version carries no signature"));
  else if (!signature_ok)
    hints.push_back(hints::make_hint(HintLevel::error, "SIGNATURE_INVALID",
                                     "the Ed25519 signature did not verify against the pinned registry key"));

  Json integrity_report = Json::object();
  integrity_report["expected"] = integrity;
  integrity_report["computed"] = computed;
  integrity_report["ok"] = integrity_ok;
  Json signature_report = Json::object();
  signature_report["present"] = !signature.empty();
  signature_report["ok"] = signature_ok;
  signature_report["signing_key_id"] = key_id ? Json(*key_id) : Json(nullptr);

  Json report = Json::object();
  report["package"] = fmt::format("{}/{}", owner.value_or(""), slug);
  report["version"] = version;
  report["integrity"] = std::move(integrity_report);
  report["signature"] = std::move(signature_report);
  report["verified"] = verified;

  if (!verified) return output::failure(std::move(report), std::move(hints));
  output::print_ok(std::move(report), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
