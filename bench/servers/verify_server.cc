// The test suite's FakeWiki serving signed releases for bench/compare/verify_compare: acme/tool@small
// (16 MiB) and acme/tool@big (the MiB count given as the first argument), each with its
// integrity and an Ed25519 signature by a key made at start, and the key at /api/signing-key.
// Prints its base address on one line and serves until its standard input closes. Built by
// bench/compare/verify_compare (not part of the CMake build).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/fake_wiki.h"
#include "serve.h"

namespace {

std::string b64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string integrity(const std::string& bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256-";
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::string sign(EVP_PKEY* key, const std::string& text) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(ctx);
  return b64(sig, len);
}

void serve_release(zw::test::FakeWiki& wiki, EVP_PKEY* key, const std::string& version, std::size_t mib) {
  std::string bytes(mib << 20, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  const std::string digest = integrity(bytes);
  const std::string signature = sign(key, "zorvpkg-sig-v1\nacme/tool@" + version + "\n" + digest);
  wiki.route("GET", "/api/packages/acme/tool/" + version + "/manifest",
             zw::test::Reply::json(200, R"({"name":"acme/tool","version":")" + version + R"(","integrity":")" + digest +
                                            R"(","signature":")" + signature + R"(","signing_key_id":"bench"})"));
  wiki.route("GET", "/api/packages/acme/tool/" + version + "/tarball",
             zw::test::Reply::bytes(200, std::move(bytes), "application/gzip"));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  unsigned char pub[32];
  size_t pub_len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &pub_len);

  zw::test::FakeWiki wiki;
  wiki.route("GET", "/api/signing-key",
             zw::test::Reply::json(200, R"({"key_id":"bench","public_key":")" + b64(pub, pub_len) + R"("})"));
  serve_release(wiki, key, "small", 16);
  serve_release(wiki, key, "big", mib);
  bench::serve_until_stdin_closes(wiki.base_url());
  EVP_PKEY_free(key);
  return 0;
}
