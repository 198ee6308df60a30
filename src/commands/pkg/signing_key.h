#pragma once
// The registry's current signing key, fetched and pinned on first use.
#include <optional>

#include "client/api_client.h"
#include "core/package/key_pin.h"
#include "support/error.h"

namespace zw {

// Asks the registry for its signing key (GET /api/signing-key) and pins it against the
// client's base address. A request that fails, a status outside 2xx or a reply without string
// `key_id` and `public_key` counts as no key offered and is reported nowhere. Returns the key
// to trust, nothing when none is known, or the pin's error.
Result<std::optional<RegistryKeyPin>> fetch_signing_key(const ApiClient& client, const KeyPinSeams& seams = {});

}  // namespace zw
