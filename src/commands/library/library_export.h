#pragma once
// `library export`: asks the wiki for a library's EDA bundle, checks it and saves it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api_client.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::library {

struct LibraryExport {
  std::string file;                   // where the bundle was written
  std::string lib_name;               // the library name the reply gave
  std::optional<std::string> sha256;  // the digest the bundle matched, when the reply listed one
  Json report;                        // the whole export reply
  std::uint64_t bytes = 0;            // the bundle's size
};

// An ending of the export that the caller prints after clearing up: a failed reply (the HTTP
// error envelope) or one of the export's own error envelopes.
struct ExportRefusal {
  std::optional<std::uint16_t> http_status;  // set: `data` is the failed reply's body
  Json data;
};

using ExportOutcome = std::variant<LibraryExport, ExportRefusal>;

// Posts the export, reads its report (appending LIB_EXPORT_PARTIAL to `hints` when parts were
// skipped), downloads the bundle, checks it (its digest when the report lists one, else that it
// ends with a zip end record) and writes it to `out` (default "./{library name}.zip") in one
// step. Nothing is written unless every check passed.
Result<ExportOutcome> export_library(const ApiClient& client, std::string_view id, std::string_view format,
                                     const std::optional<std::string>& out, Hints& hints);

// Prints a refusal with `hints` and gives the end to return (status 1).
[[nodiscard]] Error refusal_end(const ExportRefusal& refusal, Hints hints);

// The default bundle name for a library name: "/" and "\" become "_"; a name that is empty, or
// whose "{name}.zip" is no safe file name (a NUL or control character, over 255 bytes), gives
// "cloud-library". Always "./{name}.zip".
std::string default_bundle_path(std::string_view lib_name);

// Counts `included` or `skipped`: an array's elements, a whole JSON number, else 0.
std::uint64_t count_parts(const Json* value);

// The rest of `url` after the wiki's base address when the base is followed by "/", "?" or the
// end; otherwise the whole URL (for the request guard to judge).
std::string bundle_request_path(std::string_view url, std::string_view base);

}  // namespace zw::library
