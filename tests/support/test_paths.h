#pragma once
// Where the built program, the sources and the fixtures are. The values are compiled into
// test_paths.cpp alone, so no other test unit depends on the folder the build lives in.
namespace zw::test {
extern const char* const kZorvWikiBin;
extern const char* const kFixturesDir;
extern const char* const kSourceDir;
}  // namespace zw::test
