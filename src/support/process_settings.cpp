/*
 * Holds process-wide state behind free functions: atomic flags, a reason string set through a
 * once-flag, a list of pending hints and a slot for one notice. The list and the slot are guarded
 * by separate mutexes. Taking from either moves the content to the caller and leaves it empty, so
 * a hint or notice is handed out once.
 */
#include "support/process_settings.h"

#include <mutex>
#include <utility>

namespace zw::settings {
namespace {
std::atomic<bool> g_json_mode{false};
std::atomic<bool> g_build_priority_background{false};
std::atomic<bool> g_build_priority_warned{false};
std::optional<std::string> g_admin_override_reason;
std::once_flag g_admin_once;
std::mutex g_pending_mutex;
Hints g_pending;
}  // namespace

// Relaxed order covers the flag alone; it does not publish other data written before the flag was
// set.
bool json_mode() { return g_json_mode.load(std::memory_order_relaxed); }
void set_json_mode(bool on) { g_json_mode.store(on, std::memory_order_relaxed); }

bool build_priority_background() { return g_build_priority_background.load(std::memory_order_relaxed); }
void set_build_priority_background(bool on) { g_build_priority_background.store(on, std::memory_order_relaxed); }

// Returns a reference without synchronising, so the setter must have finished before another
// thread reads.
const std::optional<std::string>& admin_override_reason() { return g_admin_override_reason; }
void set_admin_override_reason(std::string reason) {
  std::call_once(g_admin_once, [&] { g_admin_override_reason = std::move(reason); });
}

// Read and write are one atomic step: of several concurrent callers, just one gets false.
bool exchange_build_priority_warned() { return g_build_priority_warned.exchange(true); }

void push_pending_hint(Hint hint) {
  std::lock_guard lock(g_pending_mutex);
  g_pending.push_back(std::move(hint));
}

bool push_pending_hint_if_new(Hint hint) {
  // The lock spans search and append, so two threads cannot both add the same hint.
  std::lock_guard lock(g_pending_mutex);
  for (const Hint& h : g_pending)
    if (h.code == hint.code && h.message == hint.message) return false;
  g_pending.push_back(std::move(hint));
  return true;
}

namespace {
std::mutex g_sweep_mutex;
std::optional<Hint> g_sweep_notice;
}  // namespace

void set_archive_sweep_notice(Hint hint) {
  std::lock_guard lock(g_sweep_mutex);
  g_sweep_notice = std::move(hint);
}

std::optional<Hint> take_archive_sweep_notice() {
  std::lock_guard lock(g_sweep_mutex);
  return std::exchange(g_sweep_notice, std::nullopt);
}

Hints take_pending_hints() {
  std::lock_guard lock(g_pending_mutex);
  Hints out;
  out.swap(g_pending);
  return out;
}

}  // namespace zw::settings
