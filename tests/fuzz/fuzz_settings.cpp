// Integration settings from outside: names as typed, listings and documents as the wiki or a
// local file gives them, through the secret screen and the edits of `settings set`.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/settings/integration.h"
#include "core/dot_path.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  if (auto file = settings_cmd::integration_file_name(f[0])) {
    fuzz::require(file->starts_with("integrations/") && file->ends_with(".json"));
    (void)settings_cmd::integration_name_of(*file);
  }
  auto doc = json::parse(f[2]);
  if (!doc) return 0;
  (void)settings_cmd::collect_json_paths(*doc);
  std::vector<std::string> findings;
  settings_cmd::find_credential_values(*doc, "", findings);
  (void)settings_cmd::refuse_secret_setting(*doc);
  Json edited = *doc;
  (void)set_json_dot_path(edited, f[0], f[1]);
  return 0;
}
