// A FakeWiki answering one Cloud Library export, for bench/compare/library_export_compare: writes a zip of
// one stored entry of SIZE bytes into DIR once, serves the export report (with the bundle's
// SHA-256) and the bundle, prints its base address on one line and serves until standard input
// closes.
//
//   library_server DIR SIZE
#include <openssl/evp.h>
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

// Writes the archive front to back: local header, data, central record, end record. Sizes and
// offsets go into 32-bit fields with no ZIP64 record, so the whole archive must stay below 4 GiB.
void write_zip(const std::filesystem::path& out, std::uint64_t size) {
  std::ofstream f(out, std::ios::binary);
  const std::string name = "Bench.kicad_sym";
  std::string chunk(1 << 20, '\0');
  for (std::size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>('a' + j % 26);
  uLong crc = crc32(0, nullptr, 0);
  // The local header precedes the data and holds its CRC, so this pass computes the CRC over the
  // same chunk sequence the later loop writes. A size of 2,500,000 gives two chunks of 1,048,576
  // bytes and one of 402,848.
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, chunk.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), n);
    left -= n;
  }
  const std::string local = bench::zip_local_header(name, crc, size);
  f.write(local.data(), static_cast<std::streamsize>(local.size()));
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
    f.write(chunk.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
  std::string cd;
  bench::put_zip_central_entry(cd, name, crc, size, 0, false);
  // The central directory starts after the 30-byte header, the 15-byte name and the data: at 1045
  // for a size of 1000.
  const std::uint64_t cd_at = local.size() + size;
  std::string end = cd;
  bench::put32(end, 0x06054b50);
  bench::put16(end, 0);
  bench::put16(end, 0);
  bench::put16(end, 1);
  bench::put16(end, 1);
  bench::put32(end, cd.size());
  bench::put32(end, cd_at);
  bench::put16(end, 0);
  f.write(end.data(), static_cast<std::streamsize>(end.size()));
}

std::string sha256_file(const std::filesystem::path& p) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::string buf(1 << 20, '\0');
  // The last read comes up short and ends the loop, but gcount still gives its length, so the tail
  // is hashed too.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: library_server DIR SIZE\n";
    return 2;
  }
  const std::filesystem::path zip = std::filesystem::path(argv[1]) / "bench.zip";
  // An existing bench.zip is reused whatever SIZE says, so a new size needs another DIR or the old
  // file removed. DIR must already exist.
  if (!std::filesystem::exists(zip)) write_zip(zip, std::stoull(argv[2]));
  // The digest is taken from the file on disk at every start, after write_zip has closed it, so it
  // also fits a reused archive.
  const std::string report = R"({"report":{"included":1,"skipped":[],"libName":"Bench","bundle":{"url":)"
                             R"("/files/bench.zip","sha256":")" + sha256_file(zip) + R"("}}})";
  zw::test::FakeWiki wiki;
  wiki.route("POST", "/api/libraries/lib_bench/export", zw::test::Reply::json(200, report));
  wiki.route("GET", "/files/bench.zip", zw::test::Reply::from_file(200, zip));
  bench::serve_until_stdin_closes(wiki.base_url());
  return 0;
}
