// Start-up: for now only the version answer; the full sequence arrives with the dispatcher.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/deployment.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0 ||
                    std::strcmp(argv[1], "-V") == 0)) {
    std::fwrite("zorv-wiki ", 1, 10, stdout);
    std::fwrite(zw::deployment::kVersion.data(), 1, zw::deployment::kVersion.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  std::fputs("error: this build does not run commands yet\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}
