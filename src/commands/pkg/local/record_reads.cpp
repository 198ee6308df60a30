/*
 * Reads the installed index and queues a warning when the file is there but damaged, so the caller
 * still gets an index to work with.
 */
#include "commands/pkg/local/record_reads.h"

#include <fmt/core.h>

#include "core/package/store.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "support/process_settings.h"

namespace zw::pkg {

Hint record_damaged_read_hint(const std::filesystem::path& path) {
  return hints::add_hint_action(
      hints::make_warn_hint("RECORD_DAMAGED",
                            fmt::format("'{}' is there but could not be read as a record; it was read as empty and "
                                        "left as it is",
                                        platform::path_text(path))),
      "mend it by hand, or move it aside and install the packages again");
}

Json read_installed_noting_damage(RecordState* state) {
  // Kept in a local so that damage is noticed even when the caller passes no `state`. A missing
  // index gives no warning.
  RecordState found = RecordState::missing;
  Json index = read_installed(&found);
  if (found == RecordState::damaged)
    settings::push_pending_hint_if_new(record_damaged_read_hint(store_root() / ".installed.json"));
  if (state != nullptr) *state = found;
  return index;
}

}  // namespace zw::pkg
