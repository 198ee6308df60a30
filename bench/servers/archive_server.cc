// A FakeWiki serving acme/widget's whole-repository archive from a file, for bench/compare/clone_compare:
// writes a zip of ENTRIES stored files (SIZE bytes each) into DIR once, prints its base address on
// one line and serves until standard input closes. The zip is written piece by piece, so the
// generator's memory stays flat too.
//
//   archive_server DIR ENTRIES SIZE
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_wiki.h"

namespace {

void put16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint64_t v) {
  put16(s, v & 0xFFFF);
  put16(s, (v >> 16) & 0xFFFF);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xFFFFFFFFu);
  put32(s, v >> 32);
}

// Stored entries with ZIP64 end records (the central directory may pass 4 GiB offsets).
void write_zip(const std::filesystem::path& out, std::uint64_t entries, std::uint64_t size) {
  std::ofstream f(out, std::ios::binary);
  std::string cd;
  std::uint64_t at = 0;
  std::string data(size, '\0');
  for (std::uint64_t i = 0; i < entries; ++i) {
    for (std::uint64_t j = 0; j < size; ++j) data[j] = static_cast<char>('a' + (i * 7 + j) % 26);
    const std::string name = "src/d" + std::to_string(i / 500) + "/file-" + std::to_string(i) + ".txt";
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size)));
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, 0);
    put16(local, 0);
    put32(local, 0);
    put32(local, crc);
    put32(local, size);
    put32(local, size);
    put16(local, name.size());
    put16(local, 0);
    local += name;
    f.write(local.data(), static_cast<std::streamsize>(local.size()));
    f.write(data.data(), static_cast<std::streamsize>(size));
    put32(cd, 0x02014b50);
    put16(cd, (3 << 8) | 45);
    put16(cd, 45);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, crc);
    put32(cd, size);
    put32(cd, size);
    put16(cd, name.size());
    put16(cd, 12);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0100644u << 16);
    put32(cd, 0xFFFFFFFFu);
    cd += name;
    put16(cd, 1);
    put16(cd, 8);
    put64(cd, at);
    at += local.size() + size;
  }
  std::string end = cd;
  const std::uint64_t z64 = at + cd.size();
  put32(end, 0x06064b50);
  put64(end, 44);
  put16(end, 45);
  put16(end, 45);
  put32(end, 0);
  put32(end, 0);
  put64(end, entries);
  put64(end, entries);
  put64(end, cd.size());
  put64(end, at);
  put32(end, 0x07064b50);
  put32(end, 0);
  put64(end, z64);
  put32(end, 1);
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, 0xFFFF);
  put16(end, 0xFFFF);
  put32(end, 0xFFFFFFFFu);
  put32(end, 0xFFFFFFFFu);
  put16(end, 0);
  f.write(end.data(), static_cast<std::streamsize>(end.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: archive_server DIR ENTRIES SIZE\n";
    return 2;
  }
  const std::filesystem::path zip = std::filesystem::path(argv[1]) / "widget.zip";
  if (!std::filesystem::exists(zip)) write_zip(zip, std::stoull(argv[2]), std::stoull(argv[3]));
  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/pages/acme/widget/archive", zw::test::Reply::from_file(200, zip));
  std::cout << wiki.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
