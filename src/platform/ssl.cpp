/*
 * Loads the two OpenSSL libraries and fills one shared function table. Callers must go through
 * table() and check its result before using a pointer.
 */
#include "platform/ssl.h"

#include "platform/dynload.h"

namespace zw::ssl {

namespace {

constexpr const char* kCrypto = "libcrypto.so.3";
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kPackage = "libssl3";

dynload::LoadOnce g_load;
Table g_table;

Result<void> load() {
  void* crypto = ZW_TRY(dynload::open_library(kCrypto, kPackage));
  void* ssl = ZW_TRY(dynload::open_library(kSsl, kPackage));
// Each listed name expands to its symbol text and the matching table field, so lookup and field
// cannot drift apart.
#define ZW_SSL_SLOT(name) dynload::slot(#name, g_table.name),
  const dynload::Slot crypto_slots[] = {ZW_CRYPTO_FUNCTIONS(ZW_SSL_SLOT)};
  const dynload::Slot ssl_slots[] = {ZW_SSL_FUNCTIONS(ZW_SSL_SLOT)};
#undef ZW_SSL_SLOT
  ZW_TRY_VOID(dynload::fill(crypto, kCrypto, crypto_slots));
  return dynload::fill(ssl, kSsl, ssl_slots);
}

}  // namespace

Result<const Table*> table() {
  ZW_TRY_VOID(g_load.run(load));
  return &g_table;
}

}  // namespace zw::ssl
