#include "platform/icu.h"

#include "platform/dynload.h"

namespace zw::icu {

namespace {

// The headers rename every entry point with the version suffix (ucasemap_open ->
// ucasemap_open_72); expanding the macro before stringifying gives the real symbol name.
#define ZW_ICU_STR2(x) #x
#define ZW_ICU_STR(x) ZW_ICU_STR2(x)

constexpr const char* kSoname = "libicuuc.so." ZW_ICU_STR(U_ICU_VERSION_MAJOR_NUM);
constexpr const char* kPackage = "libicu" ZW_ICU_STR(U_ICU_VERSION_MAJOR_NUM);

dynload::LoadOnce g_load;
Table g_table;

Result<void> load() {
  void* handle = ZW_TRY(dynload::open_library(kSoname, kPackage));
#define ZW_ICU_SLOT(name) dynload::slot(ZW_ICU_STR(name), g_table.name),
  const dynload::Slot slots[] = {ZW_ICU_FUNCTIONS(ZW_ICU_SLOT)};
#undef ZW_ICU_SLOT
  ZW_TRY_VOID(dynload::fill(handle, kSoname, slots));
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = g_table.ucasemap_open("", 0, &status);
  if (U_FAILURE(status) || map == nullptr)
    return Error::format("{}: cannot create the case mapping (error {})", kSoname, static_cast<int>(status));
  // Kept for the life of the process.
  g_table.root_case_map = map;
  UIDNA* idna = g_table.uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status) || idna == nullptr)
    return Error::format("{}: cannot create the host name mapping (error {})", kSoname, static_cast<int>(status));
  g_table.uts46 = idna;
  return ok();
}

}  // namespace

Result<const Table*> table() {
  ZW_TRY_VOID(g_load.run(load));
  return &g_table;
}

bool loaded() { return g_load.loaded(); }

}  // namespace zw::icu
