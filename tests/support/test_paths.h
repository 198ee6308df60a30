#pragma once
// Where the built program and the fixtures are.
namespace zw::test {
inline constexpr const char* kZorvWikiBin = ZORV_WIKI_BIN;
inline constexpr const char* kFixturesDir = ZORV_FIXTURES_DIR;
}  // namespace zw::test
