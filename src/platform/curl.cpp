/*
 * Loads libcurl into one shared table and initialises it within the same one-time step, so table()
 * hands out its pointer only after both have succeeded.
 */
#include "platform/curl.h"

#include "platform/dynload.h"

namespace zw::curl {

namespace {

constexpr const char* kSoname = "libcurl.so.4";
constexpr const char* kPackage = "libcurl4";

dynload::LoadOnce g_load;
Table g_table;

Result<void> load() {
  void* handle = ZW_TRY(dynload::open_library(kSoname, kPackage));
#define ZW_CURL_SLOT(name) dynload::slot(#name, g_table.name),
  const dynload::Slot slots[] = {ZW_CURL_FUNCTIONS(ZW_CURL_SLOT)};
#undef ZW_CURL_SLOT
  // The table has to be filled first, because the initialisation and its error text are both
  // called through it.
  ZW_TRY_VOID(dynload::fill(handle, kSoname, slots));
  // Global initialisation is not thread-safe in every libcurl build: it runs here, once.
  CURLcode rc = g_table.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    return Error::format("{}: global initialisation failed: {}", kSoname, g_table.curl_easy_strerror(rc));
  return ok();
}

}  // namespace

Result<const Table*> table() {
  ZW_TRY_VOID(g_load.run(load));
  return &g_table;
}

// Triggers no load itself, and stays false when loading or global initialisation failed.
bool loaded() { return g_load.loaded(); }

}  // namespace zw::curl
