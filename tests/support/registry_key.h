/*
 * Creates a fresh Ed25519 key pair per object and gives out its public half and its release
 * signatures as base64 text. The signed text comes from signed_release_text, so a signature
 * matches only the same owner, slug, version and integrity.
 */
#pragma once
// An Ed25519 key pair made for a test, standing in for the registry's signing key.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "core/signature.h"
#include "support/base64.h"

namespace zw::test {

// Owns the OpenSSL key for its whole life; copying is deleted because two owners would free it
// twice.
class RegistryKey {
 public:
  RegistryKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &key_), 1);
    EVP_PKEY_CTX_free(ctx);
  }
  ~RegistryKey() { EVP_PKEY_free(key_); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  std::string public_b64() const {
    unsigned char pub[32];
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t len = sizeof pub;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_, pub, &len), 1);
    return base64_encode(std::string(reinterpret_cast<char*>(pub), len));
  }

  // The signature of a release, over the text the client checks.
  std::string sign(const std::string& owner, const std::string& slug, const std::string& version,
                   const std::string& integrity) const {
    const std::string text = signed_release_text(owner, slug, version, integrity);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL then signs the
    // whole text in one EVP_DigestSign call.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_), 1);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EXPECT_EQ(EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 1);
    EVP_MD_CTX_free(ctx);
    return base64_encode(std::string(reinterpret_cast<char*>(sig), len));
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace zw::test
