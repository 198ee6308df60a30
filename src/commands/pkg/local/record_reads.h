#pragma once
// What a reader of the store's record files says when one is there but does not read: the
// RECORD_DAMAGED warning the writers give, naming the file, instead of an empty store in silence.
#include <filesystem>

#include "core/package/records.h"
#include "support/hint.h"

namespace zw::pkg {

// The warning for a record file that is there but could not be read or parsed.
Hint record_damaged_read_hint(const std::filesystem::path& path);

// The installed index; a damaged one is read as empty with the warning above pending, and
// `state` (when given) says so.
Json read_installed_noting_damage(RecordState* state = nullptr);

}  // namespace zw::pkg
