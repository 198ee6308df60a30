// Prints how many distinct references collect_page_refs finds in one batch file. Built by
// bench/compare/page_compare (not part of the CMake build).
#include <cstdio>

#include "commands/page/page_batch.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page_refs FILE\n", stderr);
    return 2;
  }
  auto refs = zw::page::collect_page_refs(std::nullopt, std::string(argv[1]));
  if (!refs) {
    std::fprintf(stderr, "%s\n", refs.error().text().c_str());
    return 1;
  }
  std::printf("%zu\n", refs->size());
  return 0;
}
