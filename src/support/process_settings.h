#pragma once
// Process-wide values written once by start-up before any command runs, read everywhere after.
#include <atomic>
#include <optional>
#include <string>

#include "support/hint.h"

namespace zw::settings {

// JSON_MODE: the output layer prints envelopes.
bool json_mode();
void set_json_mode(bool on);

// BUILD_PRIORITY_BACKGROUND
bool build_priority_background();
void set_build_priority_background(bool on);

// ADMIN_OVERRIDE_REASON: set at most once; later calls are ignored.
const std::optional<std::string>& admin_override_reason();
void set_admin_override_reason(std::string reason);

// BUILD_PRIORITY_WARNED: one-way; returns the previous value.
bool exchange_build_priority_warned();

// PENDING_HINTS: hints set aside for the next printed result.
void push_pending_hint(Hint hint);
// Appends unless a stashed hint has the same code and message; true when appended.
bool push_pending_hint_if_new(Hint hint);
Hints take_pending_hints();

// PENDING_SWEEP_NOTICE: its own slot, apart from the pending hints; a later notice replaces an
// untaken one, and only the archive commands take it.
void set_archive_sweep_notice(Hint hint);
std::optional<Hint> take_archive_sweep_notice();

}  // namespace zw::settings
