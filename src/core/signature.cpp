#include "core/signature.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/ssl.h"
#include "support/base64.h"

namespace zw {

namespace {

constexpr std::size_t kRawKeySize = 32;
constexpr std::size_t kSpkiKeySize = 44;  // a 12-byte DER prefix and the raw key
constexpr std::size_t kSignatureSize = 64;

std::optional<std::array<unsigned char, kRawKeySize>> raw_public_key(std::string_view text) {
  auto decoded = base64_decode_strict(text);
  if (!decoded || (decoded->size() != kRawKeySize && decoded->size() != kSpkiKeySize)) return std::nullopt;
  // The DER prefix of the longer form is not looked at: only the key bytes at its end matter.
  std::array<unsigned char, kRawKeySize> key{};
  std::memcpy(key.data(), decoded->data() + (decoded->size() - kRawKeySize), kRawKeySize);
  return key;
}

}  // namespace

std::string signed_release_text(std::string_view owner, std::string_view slug, std::string_view version,
                                std::string_view integrity) {
  std::string text = "zorvpkg-sig-v1\n";
  text.append(owner).append("/").append(slug).append("@").append(version).append("\n").append(integrity);
  return text;
}

bool verify_package_signature(std::string_view owner, std::string_view slug, std::string_view version,
                              std::string_view integrity, std::string_view signature, std::string_view public_key) {
  if (owner.empty() || integrity.empty() || signature.empty() || public_key.empty()) return false;
  auto key = raw_public_key(public_key);
  if (!key) return false;
  auto loaded = ssl::table();
  if (!loaded) return false;
  const ssl::Table* t = *loaded;

  // A key that is no curve point is refused here or, at the latest, by the verification.
  auto free_key = [t](EVP_PKEY* k) { t->EVP_PKEY_free(k); };
  std::unique_ptr<EVP_PKEY, decltype(free_key)> pkey(
      t->EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
      free_key);
  if (!pkey) return false;

  auto sig = base64_decode_strict(signature);
  if (!sig || sig->size() != kSignatureSize) return false;

  const std::string message = signed_release_text(owner, slug, version, integrity);
  auto free_ctx = [t](EVP_MD_CTX* c) { t->EVP_MD_CTX_free(c); };
  std::unique_ptr<EVP_MD_CTX, decltype(free_ctx)> ctx(t->EVP_MD_CTX_new(), free_ctx);
  if (!ctx) return false;
  // Ed25519 hashes the message itself: no digest is named. OpenSSL refuses an S that is not
  // below the group order.
  if (t->EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return t->EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace zw
