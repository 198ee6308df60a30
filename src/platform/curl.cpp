#include "platform/curl.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/dynload.h"

namespace zw::curl {

namespace {

constexpr const char* kSoname = "libcurl.so.4";
constexpr const char* kPackage = "libcurl4";

std::once_flag g_once;
std::atomic<bool> g_loaded{false};
Table g_table;
std::optional<Error> g_error;

Result<void> load() {
  void* handle = ZW_TRY(dynload::open_library(kSoname, kPackage));
#define ZW_CURL_SLOT(name) dynload::slot(#name, g_table.name),
  const dynload::Slot slots[] = {ZW_CURL_FUNCTIONS(ZW_CURL_SLOT)};
#undef ZW_CURL_SLOT
  ZW_TRY_VOID(dynload::fill(handle, kSoname, slots));
  // Global initialisation is not thread-safe in every libcurl build: it runs here, once.
  CURLcode rc = g_table.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    return Error::format("{}: global initialisation failed: {}", kSoname, g_table.curl_easy_strerror(rc));
  return ok();
}

}  // namespace

Result<const Table*> table() {
  std::call_once(g_once, [] {
    auto r = load();
    if (r) {
      g_loaded.store(true, std::memory_order_release);
    } else {
      g_error = std::move(r).error();
    }
  });
  if (g_error) return *g_error;
  return &g_table;
}

bool loaded() { return g_loaded.load(std::memory_order_acquire); }

}  // namespace zw::curl
