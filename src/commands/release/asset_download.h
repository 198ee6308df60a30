#pragma once
// `release download` and `release verify`: a version's assets fetched, hashed as they arrive and
// checked against the digests the registry lists; download keeps the ones that pass.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::release {

// One element of an asset listing, with the defaults for missing or non-text members.
struct ListedAsset {
  std::string filename = "asset";
  std::string platform = "any";
  std::string arch = "any";
  std::string sha256;                        // empty when not listed
  std::optional<std::string> download_url;   // none when missing, not text or empty
};

// The elements of an asset listing reply (`assets`), in order; none when it holds no array.
std::vector<ListedAsset> read_asset_listing(const Json& reply);

// The name a listed file is kept under: the text after its last "/" or "\", when that is one
// usable file name (not empty, ".", "..", no NUL or control character, at most 255 bytes).
std::optional<std::string> asset_file_name(std::string_view filename);

// Whether the listed digest (with or without "sha256-") names `computed` ("sha256-" and hex).
bool asset_digest_matches(std::string_view listed, std::string_view computed);

// Prints the outcome; the listing's failure status and a failed check end the process.
Result<void> download_release_assets(const ApiClient& client, std::string_view reference, std::string_view version,
                                     const std::filesystem::path& out, const std::optional<std::string>& platform,
                                     const std::optional<std::string>& arch, bool verify);

}  // namespace zw::release
