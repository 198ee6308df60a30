#include "platform/ssl.h"

#include <mutex>
#include <optional>

#include "platform/dynload.h"

namespace zw::ssl {

namespace {

constexpr const char* kCrypto = "libcrypto.so.3";
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kPackage = "libssl3";

std::once_flag g_once;
Table g_table;
std::optional<Error> g_error;

Result<void> load() {
  void* crypto = ZW_TRY(dynload::open_library(kCrypto, kPackage));
  void* ssl = ZW_TRY(dynload::open_library(kSsl, kPackage));
#define ZW_SSL_LOAD_FROM(lib, soname)                                       \
  [&](auto& field, const char* name) -> Result<void> {                      \
    void* sym = ZW_TRY(dynload::find_symbol(lib, name, soname));            \
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(sym); \
    return ok();                                                            \
  }
  auto from_crypto = ZW_SSL_LOAD_FROM(crypto, kCrypto);
  auto from_ssl = ZW_SSL_LOAD_FROM(ssl, kSsl);
#undef ZW_SSL_LOAD_FROM
#define ZW_CRYPTO_LOAD(name) ZW_TRY_VOID(from_crypto(g_table.name, #name));
#define ZW_SSL_LOAD(name) ZW_TRY_VOID(from_ssl(g_table.name, #name));
  ZW_CRYPTO_FUNCTIONS(ZW_CRYPTO_LOAD)
  ZW_SSL_FUNCTIONS(ZW_SSL_LOAD)
#undef ZW_CRYPTO_LOAD
#undef ZW_SSL_LOAD
  return ok();
}

}  // namespace

Result<const Table*> table() {
  std::call_once(g_once, [] {
    auto r = load();
    if (!r) g_error = std::move(r).error();
  });
  if (g_error) return *g_error;
  return &g_table;
}

}  // namespace zw::ssl
