#pragma once
// Certificate trust: the process-wide root store (built-in anchors plus the platform's roots)
// and the refusal of chains that carry a compromised public key.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "support/base64.h"

#include <curl/curl.h>

typedef struct x509_store_st X509_STORE;

namespace zw {

// Two lower-case hex digits per byte.
std::string hex_string(std::span<const std::uint8_t> bytes);

// The whole encoding (tag, length, contents) of a DER certificate's subject public key info,
// found by a minimal walk; nothing at any irregularity.
std::optional<std::span<const std::uint8_t>> find_subject_public_key_info(std::span<const std::uint8_t> der);

// Whether the certificate carries one of the `denied` SPKI SHA-256 digests (default: the
// deployment's list). A malformed certificate is never denied here.
bool is_denied_certificate(std::span<const std::uint8_t> der);
bool is_denied_certificate(std::span<const std::uint8_t> der, std::span<const std::string_view> denied);

// The PEM "CERTIFICATE" blocks in `text`, each from its BEGIN line to its END line, in order.
// Each is read on its own, so one that does not decode is skipped.
std::vector<std::string_view> pem_certificate_texts(std::string_view text);

// Where the platform's roots come from: SSL_CERT_FILE and SSL_CERT_DIR when either is set,
// otherwise OpenSSL's default file (or, failing that, its default folder).
struct RootSources {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
};
RootSources platform_root_sources(const env::Lookup& env);

// TLS_CLIENT_CONFIG: the shared root store, built once on first use; nothing when it could not
// be built (connections then keep libcurl's default trust).
struct TlsClientConfig {
  TlsClientConfig() = default;
  TlsClientConfig(X509_STORE* s, std::size_t n) : store(s), anchors(n) {}
  TlsClientConfig(TlsClientConfig&& other) noexcept : store(other.store), anchors(other.anchors) {
    other.store = nullptr;
  }
  TlsClientConfig& operator=(TlsClientConfig&&) = delete;
  ~TlsClientConfig();

  X509_STORE* store = nullptr;  // owned
  std::size_t anchors = 0;      // certificates added
};
const TlsClientConfig* tls_client_config();

// Builds a store from the built-in anchors (when `with_builtin`) and `sources`.
std::optional<TlsClientConfig> build_tls_client_config(const RootSources& sources, bool with_builtin);

// The CURLOPT_SSL_CTX_FUNCTION that installs `config` (passed as its user pointer) and the
// compromised-key verify callback on a new TLS context.
extern "C" CURLcode zw_install_tls_config(CURL* curl, void* ssl_ctx, void* config);

}  // namespace zw
