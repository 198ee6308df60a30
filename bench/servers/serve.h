#pragma once
// What the bench servers share: the serving loop (the base address on one line, then serve until
// standard input closes, which is how a compare script stops its server), the little-endian
// writers and the entry header of the zip-making servers, and the working-copy files and git blob
// hashes of the push and pull servers.
#include <openssl/evp.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace bench {

// Prints `base_url` on one line and returns once standard input closes.
inline void serve_until_stdin_closes(const std::string& base_url) {
  std::cout << base_url << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

inline void put16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint64_t v) {
  put16(s, v & 0xFFFF);
  put16(s, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xFFFFFFFFu);
  put32(s, v >> 32);
}

// The local header of a stored zip entry (no extra field) for `name`, its CRC-32 and size.
inline std::string zip_local_header(const std::string& name, std::uint64_t crc, std::uint64_t size) {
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
  return local;
}

// The central-directory record of a stored entry whose local header is at `offset`. A `zip64`
// record keeps the offset in a ZIP64 extra field (an archive may pass 4 GiB) and gives the entry
// a Unix mode.
inline void put_zip_central_entry(std::string& cd, const std::string& name, std::uint64_t crc, std::uint64_t size,
                                  std::uint64_t offset, bool zip64) {
  put32(cd, 0x02014b50);
  put16(cd, zip64 ? (3 << 8) | 45 : 20);
  put16(cd, zip64 ? 45 : 20);
  put16(cd, 0);
  put16(cd, 0);
  put32(cd, 0);
  put32(cd, crc);
  put32(cd, size);
  put32(cd, size);
  put16(cd, name.size());
  put16(cd, zip64 ? 12 : 0);
  put16(cd, 0);
  put16(cd, 0);
  put16(cd, 0);
  put32(cd, zip64 ? 0100644u << 16 : 0);
  put32(cd, zip64 ? 0xFFFFFFFFu : offset);
  cd += name;
  if (zip64) {
    put16(cd, 1);
    put16(cd, 8);
    put64(cd, offset);
  }
}

// The bytes of working-copy file `i`: SIZE letters, a different run for each file.
inline std::string file_content(std::uint64_t i, std::uint64_t size) {
  std::string data(size, '\0');
  for (std::uint64_t j = 0; j < size; ++j) data[j] = static_cast<char>('a' + (i * 7 + j) % 26);
  return data;
}

// The git blob hash of `bytes`, in lower-case hex.
inline std::string blob_hash(const std::string& bytes) {
  const std::string head = "blob " + std::to_string(bytes.size()) + std::string(1, '\0');
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, head.data(), head.size());
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < n; ++k) {
    out += hex[md[k] >> 4];
    out += hex[md[k] & 15];
  }
  return out;
}

}  // namespace bench
