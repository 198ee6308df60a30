#include "platform/archive_lib.h"

#include <mutex>
#include <optional>

#include "platform/dynload.h"

namespace zw::archive_lib {

namespace {

constexpr const char* kSoname = "libarchive.so.13";
constexpr const char* kPackage = "libarchive13";

std::once_flag g_once;
Table g_table;
std::optional<Error> g_error;

Result<void> load() {
  void* handle = ZW_TRY(dynload::open_library(kSoname, kPackage));
#define ZW_ARCHIVE_SLOT(name) dynload::slot(#name, g_table.name),
  const dynload::Slot slots[] = {ZW_ARCHIVE_FUNCTIONS(ZW_ARCHIVE_SLOT)};
#undef ZW_ARCHIVE_SLOT
  return dynload::fill(handle, kSoname, slots);
}

}  // namespace

Result<const Table*> table() {
  std::call_once(g_once, [] {
    auto r = load();
    if (!r) g_error = std::move(r).error();
  });
  if (g_error) return *g_error;
  return &g_table;
}

}  // namespace zw::archive_lib
