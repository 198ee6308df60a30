/*
 * Builds one shared OpenSSL root store and refuses TLS peers whose public key is on a deny list.
 * The first call of tls_client_config gathers the PEM text of the embedded bundle and of the
 * platform's certificate files, and build_tls_client_config adds each block to the store.
 * zw_install_tls_config then attaches that store and the verify callback to a TLS context. During
 * a handshake the callback hashes the key of the leaf and of the certificates sent with it, and
 * only then lets OpenSSL build the chain. OpenSSL is reached through ssl::table(), which can come
 * back empty, so its result is tested before use.
 */
#include "client/trust.h"

#include <mutex>
#include <system_error>

#include "client/deployment.h"
#include "platform/file_reader.h"
#include "platform/ssl.h"

// The build machine's CA bundle, embedded at build time; an empty list when the build has none.
#if defined(ZORV_CA_BUNDLE_PATH) && __has_include(ZORV_CA_BUNDLE_PATH)
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl zw_builtin_anchors_begin\n"
    ".hidden zw_builtin_anchors_begin\n"
    "zw_builtin_anchors_begin:\n"
    ".incbin \"" ZORV_CA_BUNDLE_PATH "\"\n"
    ".globl zw_builtin_anchors_end\n"
    ".hidden zw_builtin_anchors_end\n"
    "zw_builtin_anchors_end:\n"
    ".byte 0\n"
    ".popsection\n");
// Declared as arrays, not pointers, so that each name stands for the address of its label in
// .rodata.
extern "C" __attribute__((visibility("hidden"))) const char zw_builtin_anchors_begin[];
extern "C" __attribute__((visibility("hidden"))) const char zw_builtin_anchors_end[];
namespace {
// The length is the distance between the two labels. The zero byte that the assembly adds comes
// after the end label, so it is not counted.
std::string_view builtin_anchors() {
  return {zw_builtin_anchors_begin, static_cast<std::size_t>(zw_builtin_anchors_end - zw_builtin_anchors_begin)};
}
}  // namespace
#else
namespace {
std::string_view builtin_anchors() { return {}; }
}  // namespace
#endif

namespace zw {

namespace {

// Offsets count from the start of the whole buffer, not from the enclosing element, so one
// element's end can serve as the next one's start.
struct Element {
  std::size_t begin;    // first byte of the tag
  std::size_t content;  // first byte of the contents
  std::size_t end;      // one past the contents
  std::uint8_t tag;
};

// One element starting at `pos` that must fit before `limit`.
std::optional<Element> read_element(std::span<const std::uint8_t> d, std::size_t pos, std::size_t limit) {
  // The order matters: with limit below pos the unsigned subtraction would wrap to a huge value
  // and pass the size test.
  if (limit < pos || limit - pos < 2) return std::nullopt;
  std::uint8_t tag = d[pos];
  std::uint8_t first = d[pos + 1];
  std::size_t header = 2;
  std::uint64_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    // Long form: the low bits give the number of length bytes. For 30 82 01 0A, n is 2, the length
    // is 0x010A = 266 and the header takes 4 bytes. The indefinite form 0x80 and lengths of more
    // than four bytes are refused below.
    std::size_t n = first - 0x80;
    if (limit - pos - 2 < n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | d[pos + 2 + i];
    header += n;
  } else {
    return std::nullopt;
  }
  // Compared by subtraction, since pos + header + length could overflow where size_t is narrow.
  // The header is already known to fit, so the right side cannot wrap.
  if (length > limit - pos - header) return std::nullopt;
  return Element{pos, pos + header, pos + header + static_cast<std::size_t>(length), tag};
}

std::optional<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
  auto t = ssl::table();
  if (!t) return std::nullopt;
  unsigned char digest[32];
  unsigned int len = 0;
  if ((*t)->EVP_Digest(bytes.data(), bytes.size(), digest, &len, (*t)->EVP_sha256(), nullptr) != 1 || len != 32)
    return std::nullopt;
  return hex_string(std::span<const std::uint8_t>(digest, 32));
}

// Bundles of every public authority are a few hundred KiB.
constexpr platform::ReadCap kCertFileCap{"certificate files", 16 * platform::kMiB};

// A certificate file's text; nothing when it is missing or unreadable, so the next source is
// used. Only a regular file is read: a FIFO or a device in its place is passed over at once.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  // Two layers are tested: the Result for a failed read, then the optional inside it for a file
  // that gave no text.
  Result<std::optional<std::string>> read = platform::read_own_file(path, kCertFileCap);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// Adds each certificate on its own, so one that does not parse is skipped.
std::size_t add_pem_text(const ssl::Table* t, X509_STORE* store, std::string_view text) {
  std::size_t added = 0;
  // Each block is read by OpenSSL's own PEM reader, so what curl and OpenSSL accept (white space
  // at line ends, headers) is accepted here too.
  for (std::string_view block : pem_certificate_texts(text)) {
    // The BIO reads the block in place without copying it, so the text must stay alive until
    // BIO_free.
    BIO* bio = t->BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = t->PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    t->BIO_free(bio);
    if (cert == nullptr) continue;
    if (t->X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store takes its own reference when it accepts a certificate, so ours is released whether
    // or not the add succeeded.
    t->X509_free(cert);
  }
  return added;
}

// Encodes in two calls: the first, with a null output, only reports the length, and the second
// fills a buffer of that size.
std::optional<std::vector<std::uint8_t>> der_of(const ssl::Table* t, X509* cert) {
  int len = t->i2d_X509(cert, nullptr);
  if (len <= 0) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
  // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy of the
  // buffer's address.
  unsigned char* p = out.data();
  if (t->i2d_X509(cert, &p) != len) return std::nullopt;
  return out;
}

bool denied(const ssl::Table* t, X509* cert) {
  if (cert == nullptr) return false;
  auto der = der_of(t, cert);
  return der && is_denied_certificate(*der);
}

// Runs in place of X509_verify_cert: the leaf and every certificate the server sent are checked
// against the deny list before any chain is built.
extern "C" int verify_with_deny_list(X509_STORE_CTX* ctx, void*) {
  auto table = ssl::table();
  // Returning 0 fails the handshake, so without the OpenSSL table no peer is accepted.
  if (!table) return 0;
  const ssl::Table* t = *table;
  bool refuse = denied(t, t->X509_STORE_CTX_get0_cert(ctx));
  if (!refuse) {
    // The get0 calls lend their objects, so nothing here is freed. The list is null when there are
    // no such certificates, which counts as zero.
    STACK_OF(X509)* sent = t->X509_STORE_CTX_get0_untrusted(ctx);
    int n = sent != nullptr ? t->x509_count(sent) : 0;
    for (int i = 0; i < n && !refuse; ++i) refuse = denied(t, t->x509_at(sent, i));
  }
  if (refuse) {
    // The error code is what the TLS layer reports as the verify result; a bare 0 would leave the
    // failure without a reason.
    t->X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REVOKED);
    return 0;
  }
  return t->X509_verify_cert(ctx);
}

}  // namespace

std::string hex_string(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High half first, so 0xAF becomes "af" and 0x0A keeps its leading zero as "0a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Steps through the outer sequence into the signed part, then skips fields by their lengths
// without decoding them. The result is a view into `der`, so the caller's buffer must outlive it.
std::optional<std::span<const std::uint8_t>> find_subject_public_key_info(std::span<const std::uint8_t> der) {
  if (der.size() < 2 || der[0] != 0x30) return std::nullopt;
  auto outer = read_element(der, 0, der.size());
  if (!outer || outer->end - outer->content < 2) return std::nullopt;
  auto tbs = read_element(der, outer->content, outer->end);
  if (!tbs || tbs->tag != 0x30 || tbs->end == tbs->content) return std::nullopt;
  std::size_t pos = tbs->content;
  auto first = read_element(der, pos, tbs->end);
  if (!first) return std::nullopt;
  // The version field is tagged 0xA0 and is left out of version 1 certificates, so it is skipped
  // only when it is there.
  if (first->tag == 0xA0) pos = first->end;
  for (int i = 0; i < 5; ++i) {  // serial, signature algorithm, issuer, validity, subject
    auto e = read_element(der, pos, tbs->end);
    if (!e) return std::nullopt;
    pos = e->end;
  }
  auto spki = read_element(der, pos, tbs->end);
  if (!spki) return std::nullopt;
  return der.subspan(spki->begin, spki->end - spki->begin);
}

bool is_denied_certificate(std::span<const std::uint8_t> der) {
  return is_denied_certificate(der, deployment::kDeniedSpkiSha256);
}

bool is_denied_certificate(std::span<const std::uint8_t> der, std::span<const std::string_view> denied_list) {
  // With nothing to compare, the walk and the hash are skipped.
  if (denied_list.empty()) return false;
  auto spki = find_subject_public_key_info(der);
  if (!spki) return false;
  auto digest = sha256_hex(*spki);
  if (!digest) return false;
  // A plain text comparison with the output of hex_string, so list entries must be 64 lower-case
  // hex digits.
  for (auto d : denied_list)
    if (d == *digest) return true;
  return false;
}

std::vector<std::string_view> pem_certificate_texts(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // Text between blocks is skipped, and a last block without its END line is dropped. The views
  // point into `text`, which must outlive them.
  while (true) {
    auto b = text.find(kBegin, pos);
    if (b == std::string_view::npos) break;
    auto e = text.find(kEnd, b + kBegin.size());
    if (e == std::string_view::npos) break;
    out.push_back(text.substr(b, e + kEnd.size() - b));
    pos = e + kEnd.size();
  }
  return out;
}

RootSources platform_root_sources(const env::Lookup& env) {
  RootSources s;
  auto file = env("SSL_CERT_FILE");
  auto dir = env("SSL_CERT_DIR");
  // Either variable being set replaces the defaults altogether, even if it is empty and so adds no
  // source.
  if (file || dir) {
    if (file && !file->empty()) s.files.emplace_back(*file);
    if (dir) {
      std::string_view rest = *dir;
      // Splits at colons and drops empty pieces, so "/a::/b" gives the folders /a and /b.
      while (true) {
        auto colon = rest.find(':');
        auto piece = rest.substr(0, colon);
        if (!piece.empty()) s.folders.emplace_back(std::string(piece));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    return s;
  }
  auto t = ssl::table();
  if (!t) return s;
  std::error_code ec;
  std::filesystem::path default_file = (*t)->X509_get_default_cert_file();
  if (std::filesystem::is_regular_file(default_file, ec)) {
    s.files.push_back(default_file);
  } else {
    s.folders.emplace_back((*t)->X509_get_default_cert_dir());
  }
  return s;
}

TlsClientConfig::~TlsClientConfig() {
  // A moved-from config holds null, so the store is freed once, by its last holder.
  if (store == nullptr) return;
  if (auto t = ssl::table()) (*t)->X509_STORE_free(store);
}

std::optional<TlsClientConfig> build_tls_client_config(const RootSources& sources, bool with_builtin) {
  auto table = ssl::table();
  if (!table) return std::nullopt;
  const ssl::Table* t = *table;
  X509_STORE* store = t->X509_STORE_new();
  if (store == nullptr) return std::nullopt;
  // Every certificate in the store is an anchor, as in a web-PKI root store.
  t->X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  // The config owns the store from here on, so it is released if anything below throws. A source
  // that yields nothing is no error: the result may hold zero anchors.
  std::optional<TlsClientConfig> config(std::in_place, store, 0);
  if (with_builtin) config->anchors += add_pem_text(t, store, builtin_anchors());
  for (const auto& file : sources.files)
    if (auto text = read_file(file)) config->anchors += add_pem_text(t, store, *text);
  for (const auto& folder : sources.folders) {
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop simply
    // ends. Subfolders are not entered.
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      // This test follows symbolic links, so a link to a certificate file is read like the file
      // itself.
      if (!it->is_regular_file(fec)) continue;
      if (auto text = read_file(it->path())) config->anchors += add_pem_text(t, store, *text);
    }
  }
  return config;
}

const TlsClientConfig* tls_client_config() {
  static std::once_flag once;
  static std::optional<TlsClientConfig> config;
  // A failed build also completes the call, so it is not tried again and later callers keep
  // getting null. The returned pointer refers to a static and stays the same for the whole
  // process.
  std::call_once(once, [] {
    if (auto built = build_tls_client_config(platform_root_sources(env::process_lookup()), true))
      config.emplace(std::move(*built));
  });
  return config ? &*config : nullptr;
}

extern "C" CURLcode zw_install_tls_config(CURL*, void* ssl_ctx, void* user) {
  auto table = ssl::table();
  if (!table) return CURLE_SSL_CERTPROBLEM;
  // `user` is dereferenced unchecked below, so this callback must be given a non-null config that
  // outlives the transfer. The set1 call takes its own reference, which lets many contexts share
  // the one store.
  const auto* config = static_cast<const TlsClientConfig*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  (*table)->SSL_CTX_set1_cert_store(ctx, config->store);
  (*table)->SSL_CTX_set_cert_verify_callback(ctx, verify_with_deny_list, nullptr);
  return CURLE_OK;
}

}  // namespace zw
