// A small driver over libzorv.a for bench/compare/hero_compare: reads every footprint named on standard
// input (one path a line) with read_utf8_file and parse_kicad_footprint, as the hero build reads
// one, and prints how many parsed. Not part of the CMake build.
#include <iostream>
#include <string>

#include "core/component_hero/kicad.h"
#include "platform/fd.h"

int main() {
  std::size_t read = 0, parsed = 0;
  std::string path;
  while (std::getline(std::cin, path)) {
    auto text = zw::platform::read_utf8_file(path);
    if (!text) continue;
    ++read;
    if (zw::hero::parse_kicad_footprint(*text)) ++parsed;
  }
  std::cout << read << " read, " << parsed << " parsed\n";
  return 0;
}
