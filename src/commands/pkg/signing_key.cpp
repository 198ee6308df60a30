/*
 * Asks the registry for its signing key and leaves the decision about trust to the pinning step.
 * That step runs even when no key was offered, so its result or error is what callers get in
 * either case.
 */
#include "commands/pkg/signing_key.h"

#include "client/api_client.h"
#include "support/json_util.h"

namespace zw {

namespace {

std::optional<RegistryKeyPin> offered_key(const ApiClient& client) {
  auto reply = client.request("GET", "/api/signing-key");
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  auto key_id = json::string_field(reply->body, "key_id");
  auto public_key = json::string_field(reply->body, "public_key");
  if (!key_id || !public_key) return std::nullopt;
  return RegistryKeyPin{std::move(*key_id), std::move(*public_key)};
}

}  // namespace

Result<std::optional<RegistryKeyPin>> fetch_signing_key(const ApiClient& client, const KeyPinSeams& seams) {
  return pin_registry_key(client.base_url(), offered_key(client), seams);
}

}  // namespace zw
