// The test suite's FakeWiki as a stand-alone registry for the install comparison: the signing key,
// the resolver (one signed release, acme/big@1.0.0, of the tarball named on the command line), the
// tarball itself and the release's manifest. Prints its base address on one line and serves until
// its standard input closes; then prints how often each route was asked, one "METHOD target count"
// line each, on standard error. Built by bench/compare/install_compare.
#include <openssl/evp.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "core/integrity.h"
#include "core/signature.h"
#include "support/base64.h"
#include "support/fake_wiki.h"
#include "serve.h"

int main(int argc, char** argv) {
  using zw::test::Reply;
  if (argc != 2) {
    std::cerr << "usage: install_server TARBALL\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string integrity = *zw::sha256_hex(bytes);

  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  unsigned char pub[32];
  size_t pub_len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &pub_len);
  const std::string text = zw::signed_release_text("acme", "big", "1.0.0", integrity);
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(mctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(mctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(mctx);

  zw::test::FakeWiki wiki;
  wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
  wiki.route("GET", "/api/signing-key",
             Reply::json(200, zw::Json{{"key_id", "k1"},
                                       {"public_key", zw::base64_encode(std::string(reinterpret_cast<char*>(pub), pub_len))}}
                                  .dump()));
  const zw::Json entry{{"name", "acme/big"},
                       {"owner", "acme"},
                       {"slug", "big"},
                       {"version", "1.0.0"},
                       {"type", "app"},
                       {"tarball", "/t/big.tgz"},
                       {"integrity", integrity},
                       {"signature", zw::base64_encode(std::string(reinterpret_cast<char*>(sig), sig_len))},
                       {"signing_key_id", "k1"},
                       {"dependencies", zw::Json::object()}};
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, zw::Json{{"resolved", zw::Json::array({entry})}}.dump()));
  wiki.route("GET", "/t/big.tgz", Reply::bytes(200, bytes, "application/gzip"));
  wiki.route("GET", "/api/packages/acme/big/1.0.0/manifest",
             Reply::json(200, R"({"name":"acme/big","version":"1.0.0","deps_resolved":{}})"));
  bench::serve_until_stdin_closes(wiki.base_url());
  std::map<std::string, int> asked;
  for (const auto& q : wiki.requests()) ++asked[q.method + " " + q.target];
  for (const auto& [target, n] : asked) std::cerr << target << " " << n << "\n";
  EVP_PKEY_free(key);
  return 0;
}
