/*
 * Gives the path constants their values from macros supplied by the build.
 */
#include "test_paths.h"

namespace zw::test {
const char* const kZorvWikiBin = ZORV_WIKI_BIN;
const char* const kFixturesDir = ZORV_FIXTURES_DIR;
const char* const kSourceDir = ZORV_SOURCE_DIR;
}  // namespace zw::test
