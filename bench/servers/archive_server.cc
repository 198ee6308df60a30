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
#include "serve.h"

namespace {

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
    const std::string local = bench::zip_local_header(name, crc, size);
    f.write(local.data(), static_cast<std::streamsize>(local.size()));
    f.write(data.data(), static_cast<std::streamsize>(size));
    bench::put_zip_central_entry(cd, name, crc, size, at, true);
    at += local.size() + size;
  }
  std::string end = cd;
  const std::uint64_t z64 = at + cd.size();
  bench::put32(end, 0x06064b50);
  bench::put64(end, 44);
  bench::put16(end, 45);
  bench::put16(end, 45);
  bench::put32(end, 0);
  bench::put32(end, 0);
  bench::put64(end, entries);
  bench::put64(end, entries);
  bench::put64(end, cd.size());
  bench::put64(end, at);
  bench::put32(end, 0x07064b50);
  bench::put32(end, 0);
  bench::put64(end, z64);
  bench::put32(end, 1);
  bench::put32(end, 0x06054b50);
  bench::put16(end, 0);
  bench::put16(end, 0);
  bench::put16(end, 0xFFFF);
  bench::put16(end, 0xFFFF);
  bench::put32(end, 0xFFFFFFFFu);
  bench::put32(end, 0xFFFFFFFFu);
  bench::put16(end, 0);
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
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
