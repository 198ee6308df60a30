// Prints the integrity string of one file through sha256_file_hex, and on standard error the
// process's peak resident size. Built by bench/compare/integrity_compare (not part of the CMake build).
#include <sys/resource.h>

#include <cstdio>

#include "core/integrity.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sha256_file FILE\n", stderr);
    return 2;
  }
  auto digest = zw::sha256_file_hex(argv[1]);
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().text().c_str());
    return 1;
  }
  std::printf("%s  %s\n", digest->c_str(), argv[1]);
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr, "max_rss_kib %ld\n", ru.ru_maxrss);
  return 0;
}
