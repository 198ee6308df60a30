// The publish run's readers of outside input: the publish-target and upload answers (their
// classes, the owners they name, the hero-rejection test), the manifest keys the target query
// and the owner notes read, and the prose checker's output.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/http.h"
#include "commands/pkg/publish/notes.h"
#include "commands/pkg/publish/target.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  if (size < 3) return 0;
  const std::uint16_t status = static_cast<std::uint16_t>(100 + (data[0] << 8 | data[1]) % 500);
  const bool flag = (data[2] & 1) != 0;
  auto f = fuzz::fields(fuzz::text(data + 3, size - 3), 3);
  const std::string slug(f[0]);
  const Json body = reply_body_value(status, f[1]);

  auto target = publish::publish_conflict_reply(status, body, flag);
  if (const auto* t = std::get_if<publish::Target>(&target)) fuzz::require(!t->owner.empty());
  // An owner is never empty: it would name "/{slug}".
  if (auto owner = publish::published_owner(body, slug, std::nullopt)) fuzz::require(!owner->empty());
  const Manifest manifest{"package.json", body};
  if (auto owner = publish::page_owner(target, std::string(f[0]), manifest, flag,
                                       [] { return std::optional<std::string>("me"); }))
    fuzz::require(!owner->empty());
  const std::string query = publish::publish_target_query(manifest, std::string(f[0]), flag).text();
  fuzz::require(query.empty() || query.front() == '?');
  (void)publish::trim_owner_handle(f[0]);
  (void)publish::manifest_owner_ignored_note(manifest, std::string(f[0]), slug);
  (void)publish::rejection_mentions_hero(body, slug);
  (void)publish::discover_tab_note(manifest, body, "https://wiki.test", slug);
  (void)publish::release_assets_note(manifest, slug, f[0]);
  (void)publish::entries_with_non_null_type(body);
  (void)publish::prose_style_hint("README.md", f[2]);
  return 0;
}
