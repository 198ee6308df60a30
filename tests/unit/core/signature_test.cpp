// Release signatures: the signed text and the Ed25519 check, over keys made here with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "core/signature.h"
#include "support/base64.h"

namespace zw {
namespace {

// Owns a fresh Ed25519 key and frees it at the end. Copying is deleted because two owners would
// free the same key twice.
struct KeyPair {
  EVP_PKEY* key = nullptr;
  std::string raw_public;
  KeyPair() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    // The pointer starts out null, which tells OpenSSL to allocate the key itself.
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
    EVP_PKEY_CTX_free(ctx);
    unsigned char pub[32];
    // The length goes in as the size of the buffer and comes back as the number of bytes written,
    // here and in sign_raw.
    size_t len = sizeof pub;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, pub, &len), 1);
    raw_public.assign(reinterpret_cast<char*>(pub), len);
  }
  ~KeyPair() { EVP_PKEY_free(key); }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  std::string sign_raw(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes inside the algorithm, so no digest is named, and the message is signed in one
    // call instead of in pieces.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EXPECT_EQ(EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  std::string public_b64() const { return base64_encode(raw_public); }
};

constexpr const char* kOwner = "acme";
constexpr const char* kSlug = "blinky";
constexpr const char* kVersion = "1.2.0";
const std::string kIntegrity = "sha256-" + std::string(64, 'a');

std::string release_text() { return signed_release_text(kOwner, kSlug, kVersion, kIntegrity); }

// Fixes the release, so the tests that use it vary only the signature and the key.
bool verify(const std::string& sig, const std::string& key) {
  return verify_package_signature(kOwner, kSlug, kVersion, kIntegrity, sig, key);
}

TEST(SignedReleaseText, IsThreeLinesWithoutFinalLineFeed) {
  EXPECT_EQ(release_text(), "zorvpkg-sig-v1\nacme/blinky@1.2.0\n" + kIntegrity);
}

TEST(VerifyPackageSignature, AcceptsTheRegistrySignatureAndRefusesOtherText) {
  KeyPair kp;
  const std::string sig = base64_encode(kp.sign_raw(release_text()));
  EXPECT_TRUE(verify(sig, kp.public_b64()));
  // Any other release, or the same lines with a final line feed, does not verify.
  EXPECT_FALSE(verify_package_signature(kOwner, kSlug, "1.2.1", kIntegrity, sig, kp.public_b64()));
  EXPECT_FALSE(verify(base64_encode(kp.sign_raw(release_text() + "\n")), kp.public_b64()));
  // The signature is genuine, but a second key pair must not accept it.
  KeyPair other;
  EXPECT_FALSE(verify(sig, other.public_b64()));
}

// Random bytes stand where the key's header would be, and the 44-byte key still verifies. So the
// header's content plays no part; the key is just the last 32 bytes.
TEST(VerifyPackageSignature, SpkiKeyUsesItsLast32BytesOnly) {
  KeyPair kp;
  const std::string sig = base64_encode(kp.sign_raw(release_text()));
  unsigned char prefix[12];
  ASSERT_EQ(RAND_bytes(prefix, sizeof prefix), 1);
  std::string spki(reinterpret_cast<char*>(prefix), sizeof prefix);
  EXPECT_TRUE(verify(sig, base64_encode(spki + kp.raw_public)));
  // A real DER prefix gives the same answer.
  const std::string der_prefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  EXPECT_TRUE(verify(sig, base64_encode(der_prefix + kp.raw_public)));
}

TEST(VerifyPackageSignature, EmptyFieldsAreFalseBeforeAnyDecoding) {
  KeyPair kp;
  // This signature truly matches the text with the empty owner, so only a check of the field
  // itself can refuse it.
  const std::string sig = base64_encode(kp.sign_raw(signed_release_text("", kSlug, kVersion, kIntegrity)));
  // Even a signature made over the empty owner's text is refused.
  EXPECT_FALSE(verify_package_signature("", kSlug, kVersion, kIntegrity, sig, kp.public_b64()));
  EXPECT_FALSE(verify_package_signature(kOwner, kSlug, kVersion, "", sig, kp.public_b64()));
  EXPECT_FALSE(verify_package_signature(kOwner, kSlug, kVersion, kIntegrity, "", kp.public_b64()));
  EXPECT_FALSE(verify_package_signature(kOwner, kSlug, kVersion, kIntegrity, sig, ""));
}

std::string url_safe(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

TEST(VerifyPackageSignature, OnlyStrictStandardBase64Decodes) {
  // Keys until both texts hold a "+" or "/", so the URL-safe forms really differ.
  for (int attempt = 0; attempt < 200; ++attempt) {
    KeyPair kp;
    const std::string sig = base64_encode(kp.sign_raw(release_text()));
    const std::string key = kp.public_b64();
    // Roughly seven in ten key pairs pass this, so 200 attempts are ample. One suitable pair is
    // enough, and the test returns after it.
    if (url_safe(sig) == sig || url_safe(key) == key) continue;
    ASSERT_TRUE(verify(sig, key));
    EXPECT_FALSE(verify(url_safe(sig), key));
    EXPECT_FALSE(verify(sig, url_safe(key)));

    ASSERT_EQ(key.back(), '=');  // 32 bytes: 43 characters and one "="
    EXPECT_FALSE(verify(sig, key.substr(0, key.size() - 1)));
    // A 64-byte signature takes 86 characters and two "=", so this removes exactly the padding.
    EXPECT_FALSE(verify(sig.substr(0, sig.size() - 2), key));
    EXPECT_FALSE(verify(sig, key.substr(0, 20) + " " + key.substr(20)));
    EXPECT_FALSE(verify(sig.substr(0, 40) + "\n" + sig.substr(40), key));
    EXPECT_FALSE(verify(sig, key + "\n"));

    // The last character before "=" carries two unused bits; setting one is not canonical.
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string loose = key;
    char& last = loose[loose.size() - 2];
    // A canonical last character has an index divisible by 4, since its two low bits are unused.
    // Setting the lowest turns 'A' (0) into 'B' (1), for example. A decoder that ignored those
    // bits would get the same 32 bytes and accept the key.
    last = kAlphabet[kAlphabet.find(last) | 1];
    EXPECT_FALSE(verify(sig, loose));
    return;
  }
  FAIL() << "no key with '+' or '/' in its Base64 text";
}

// Keys of 31 and 33 bytes miss the raw length by one, and 43 misses the 44 of the form with a
// prefix. Signatures are tried one byte short and one byte long.
TEST(VerifyPackageSignature, RefusesWrongLengths) {
  KeyPair kp;
  const std::string raw_sig = kp.sign_raw(release_text());
  const std::string sig = base64_encode(raw_sig);
  EXPECT_FALSE(verify(sig, base64_encode(kp.raw_public.substr(1))));
  EXPECT_FALSE(verify(sig, base64_encode(kp.raw_public + "x")));
  EXPECT_FALSE(verify(sig, base64_encode(std::string(43, 'k'))));
  EXPECT_FALSE(verify(base64_encode(raw_sig.substr(0, 63)), kp.public_b64()));
  EXPECT_FALSE(verify(base64_encode(raw_sig + "x"), kp.public_b64()));
}

TEST(VerifyPackageSignature, RefusesMalleatedSAndKeysOffTheCurve) {
  KeyPair kp;
  std::string raw_sig = kp.sign_raw(release_text());
  // S + L, the group order, verifies under a lax check but is not canonical.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string malleated = raw_sig;
  // S is the second half of the signature, lowest byte first, so the addition runs upwards from
  // byte 32 and carries into the next. The cast to unsigned keeps bytes above 127 from counting as
  // negative.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(malleated[32 + i]) + kOrder[i] + carry;
    malleated[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  // S is below L, and L is just above 2^252, so the sum fits into 32 bytes. A carry left over
  // would mean that the altered signature is not S + L.
  ASSERT_EQ(carry, 0u);
  // The untouched signature must verify first, so that the refusal after it can only come from the
  // changed S.
  EXPECT_TRUE(verify(base64_encode(raw_sig), kp.public_b64()));
  EXPECT_FALSE(verify(base64_encode(malleated), kp.public_b64()));

  // y = 2 gives no x on edwards25519.
  std::string off_curve(32, '\0');
  // The coordinate is stored lowest byte first, so setting the first byte to 2 gives y = 2.
  off_curve[0] = 2;
  EXPECT_FALSE(verify(base64_encode(raw_sig), base64_encode(off_curve)));
  // The same bad key behind a 12-byte prefix has the accepted 44-byte length, and must be refused
  // in that form as well.
  EXPECT_FALSE(verify(base64_encode(raw_sig), base64_encode(std::string(12, '\x30') + off_curve)));
}

}  // namespace
}  // namespace zw
