// Prints the digest and size of one build output through pack_build_output, and on standard
// error the process's peak resident size. Built by bench/compare/pack_output_compare (not part of the
// CMake build).
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>

#include "core/build_output.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pack_output PATH\n", stderr);
    return 2;
  }
  auto packed = zw::pack_build_output(argv[1]);
  if (!packed) {
    std::fprintf(stderr, "%s\n", packed.error().text().c_str());
    return 1;
  }
  std::printf("%s  %" PRIu64 "\n", packed->sha256.c_str(), packed->bytes);
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr, "max_rss_kib %ld\n", ru.ru_maxrss);
  return 0;
}
