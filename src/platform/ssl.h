#pragma once
// OpenSSL (libcrypto.so.3 and libssl.so.3), loaded on first use: the typed tables of the
// functions the API client's certificate trust calls. Functions that OpenSSL's headers spell as
// macros are listed by their real symbols and wrapped by hand below.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "support/error.h"

namespace zw::ssl {

#define ZW_CRYPTO_FUNCTIONS(X)     \
  X(X509_STORE_new)                \
  X(X509_STORE_free)               \
  X(X509_STORE_add_cert)           \
  X(X509_STORE_set_flags)          \
  X(X509_STORE_CTX_get0_cert)      \
  X(X509_STORE_CTX_get0_untrusted) \
  X(X509_STORE_CTX_set_error)      \
  X(X509_verify_cert)              \
  X(X509_get_default_cert_file)    \
  X(X509_get_default_cert_dir)     \
  X(d2i_X509)                      \
  X(i2d_X509)                      \
  X(X509_free)                     \
  X(BIO_new_mem_buf)               \
  X(BIO_free)                      \
  X(PEM_read_bio_X509)             \
  X(OPENSSL_sk_num)                \
  X(OPENSSL_sk_value)              \
  X(CRYPTO_free)                   \
  X(EVP_sha256)                    \
  X(EVP_sha1)                      \
  X(EVP_Digest)                    \
  X(EVP_MD_CTX_new)                \
  X(EVP_MD_CTX_free)               \
  X(EVP_DigestInit_ex)             \
  X(EVP_DigestUpdate)              \
  X(EVP_DigestFinal_ex)             \
  X(EVP_PKEY_new_raw_public_key)   \
  X(EVP_PKEY_free)                 \
  X(EVP_DigestVerifyInit)          \
  X(EVP_DigestVerify)

#define ZW_SSL_FUNCTIONS(X)           \
  X(SSL_CTX_set_cert_verify_callback) \
  X(SSL_CTX_set1_cert_store)

struct Table {
#define ZW_SSL_FIELD(name) decltype(&::name) name = nullptr;
  ZW_CRYPTO_FUNCTIONS(ZW_SSL_FIELD)
  ZW_SSL_FUNCTIONS(ZW_SSL_FIELD)
#undef ZW_SSL_FIELD

  // sk_X509_num / sk_X509_value
  int x509_count(const STACK_OF(X509) * stack) const {
    return OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(stack));
  }
  X509* x509_at(const STACK_OF(X509) * stack, int i) const {
    return static_cast<X509*>(OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(stack), i));
  }
  // OPENSSL_free
  void openssl_free(void* p) const { CRYPTO_free(p, __FILE__, __LINE__); }
};

// Loads both libraries and fills the table on the first call; every call returns the same
// outcome. A missing library is an error naming the Debian package.
Result<const Table*> table();

}  // namespace zw::ssl
