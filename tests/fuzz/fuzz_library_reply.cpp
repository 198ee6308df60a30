// What `library export` and `library install` take from outside: the bridge's standard output,
// the export report's counts and library name, the bundle address and the bundle's end record.
#include <cstdlib>
#include <string>

#include "commands/library/bridge.h"
#include "commands/library/library_export.h"
#include "commands/library/library_run.h"
#include "core/zip/zip_reader.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);

  if (auto reply = library::parse_bridge_output(f[0])) {
    (void)library::bridge_reply_succeeded(*reply);
    const Json& payload = library::response_payload(*reply);
    (void)library::count_parts(json::find(payload, "included"));
    (void)library::count_parts(json::find(payload, "skipped"));
  }

  // The default bundle file always lands in the working folder under one plain name.
  const std::string path = library::default_bundle_path(f[1]);
  fuzz::require(path.starts_with("./") && path.ends_with(".zip"));
  const std::string name = path.substr(2);
  fuzz::require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                name.find('\0') == std::string::npos && name != ".zip");

  // A stripped address is a path under the base; anything else goes to the guard whole.
  const std::string rest = library::bundle_request_path(f[2], f[1]);
  fuzz::require(rest == f[2] || rest.empty() || rest.front() == '/' || rest.front() == '?');

  (void)zip::is_complete_zip_bytes(f[2]);
  return 0;
}
