#pragma once
// The trust-on-first-use pin of each registry's signing key, kept in
// <store root>/.cache/registry-keys.json. Files only: fetching the key is the caller's.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace zw {

// A registry signing key as received: its id and its public key (standard Base64).
struct RegistryKeyPin {
  std::string key_id;
  std::string public_key;

  bool operator==(const RegistryKeyPin&) const = default;
};

// <store root>/.cache/registry-keys.json
std::filesystem::path registry_keys_path();

// The pin file's bytes as its object of entries by registry: bytes that are not UTF-8, do not
// parse (nesting is bounded) or are not an object give "{shown_path} is not valid JSON; fix or
// delete it".
Result<Json> parse_registry_keys(std::string_view bytes, std::string_view shown_path);

struct KeyPinSeams {
  // Writes the new file's bytes (see AtomicWriteOptions); a seam for tests that make writes fail.
  std::function<Result<void>(int fd, std::string_view bytes)> writer;
};

// The key to trust for `registry` (the client's base address as configured) given the key the
// registry offered now, if any: the pinned key when there is one and the ids agree, else the
// fetched key, which becomes the pin. A changed key id is an error and leaves the file alone,
// as does a file that exists but cannot be read or is not a JSON object. Nothing pinned and
// nothing fetched gives nothing. Takes the install lock first.
Result<std::optional<RegistryKeyPin>> pin_registry_key(std::string_view registry,
                                                       const std::optional<RegistryKeyPin>& fetched,
                                                       const KeyPinSeams& seams = {});

}  // namespace zw
