#pragma once
// ICU, loaded from libicuuc on first use: the typed table of the functions the Unicode helpers
// call. Only src/support/utf8 calls through it.
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "support/error.h"

namespace zw::icu {

// Every function the program takes from libicuuc, listed once.
#define ZW_ICU_FUNCTIONS(X) \
  X(ucasemap_open)          \
  X(u_charType)             \
  X(ucasemap_utf8ToLower)   \
  X(ucasemap_utf8ToUpper)   \
  X(u_hasBinaryProperty)    \
  X(uidna_openUTS46)        \
  X(uidna_nameToASCII_UTF8)  \
  X(unorm2_getNFKCInstance) \
  X(unorm2_normalize)       \
  X(u_strFromUTF8)          \
  X(u_strToUTF8)

struct Table {
#define ZW_ICU_FIELD(name) decltype(&::name) name = nullptr;
  ZW_ICU_FUNCTIONS(ZW_ICU_FIELD)
#undef ZW_ICU_FIELD
  // Root-locale case mapping (final sigma and ß are locale-independent); read-only once made,
  // so threads may share it.
  const UCaseMap* root_case_map = nullptr;
  // UTS #46 host names as WHATWG URLs take them (non-transitional, bidi and joiner checks);
  // read-only once made.
  const UIDNA* uts46 = nullptr;
};

// Loads libicuuc and fills the table on the first call; every call returns the same outcome.
// A missing library is an error naming the Debian package.
Result<const Table*> table();

// Whether table() has been called successfully in this process (ASCII text never loads ICU).
bool loaded();

}  // namespace zw::icu
