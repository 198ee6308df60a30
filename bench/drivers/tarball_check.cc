// Runs check_tarball_safety over one tarball and prints "ok" or the refusal; on standard error
// the process's peak resident size. Built by bench/compare/tarball_compare (not part of the CMake build).
#include <sys/resource.h>

#include <cstdio>

#include "core/archive_safety.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tarball_check FILE\n", stderr);
    return 2;
  }
  auto checked = zw::check_tarball_safety(argv[1]);
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().text().c_str());
    return 1;
  }
  std::puts("ok");
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr, "max_rss_kib %ld\n", ru.ru_maxrss);
  return 0;
}
