/*
 * Resolves the listed libarchive functions into one process-wide table; table() runs the loader
 * through g_load, so callers on several threads share a single attempt and its outcome.
 */
#include "platform/archive_lib.h"

#include "platform/dynload.h"

namespace zw::archive_lib {

namespace {

constexpr const char* kSoname = "libarchive.so.13";
constexpr const char* kPackage = "libarchive13";

dynload::LoadOnce g_load;
Table g_table;

Result<void> load() {
  void* handle = ZW_TRY(dynload::open_library(kSoname, kPackage));
#define ZW_ARCHIVE_SLOT(name) dynload::slot(#name, g_table.name),
  // Each listed name expands to one slot, so the symbol looked up and the field filled always
  // match.
  const dynload::Slot slots[] = {ZW_ARCHIVE_FUNCTIONS(ZW_ARCHIVE_SLOT)};
#undef ZW_ARCHIVE_SLOT
  return dynload::fill(handle, kSoname, slots);
}

}  // namespace

Result<const Table*> table() {
  ZW_TRY_VOID(g_load.run(load));
  return &g_table;
}

}  // namespace zw::archive_lib
