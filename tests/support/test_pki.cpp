/*
 * Builds a root, intermediate and leaf certificate hierarchy with OpenSSL and stores it as PEM
 * files. Both constructors settle the folder first, then make the root, which in turn makes the
 * default "server" chain. Later chains read the root certificate and key back from disk, so those
 * files must stay in place while the object is used. Errors are raised as std::runtime_error
 * through one helper, and smart pointers release keys and certificates on the way out.
 */
#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zw::test {

namespace {

// Lets unique_ptr release the OpenSSL object even when a later step throws.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("TestPki: " + what); }

Key new_key() {
  // P-256: quick to make, and every TLS stack speaks it.
  Key k(EVP_EC_gen("P-256"));
  if (!k) fail("cannot make a key");
  return k;
}

Key read_key(const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) fail("cannot open " + file.string() + ": " + std::strerror(errno));
  Key k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  // Closed before the null check, because fail() throws and would skip it.
  std::fclose(f);
  if (!k) fail("no private key in " + file.string());
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names the issuer and subject certificates, from which values such as "hash" and
  // "keyid:always" are worked out.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail(std::string("bad extension ") + value);
  // X509_add_ext stores a copy at the end of the list, so this function still has to free its own.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Gives each certificate made in this process a different serial, starting at 1001; the atomic
// keeps that true across threads.
long next_serial() {
  static std::atomic<long> serial{1000};
  return ++serial;
}

enum class Kind { root, intermediate, leaf };

// issuer == nullptr: self-signed.
Cert make_cert(Kind kind, const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
               const std::string& leaf_names = "IP:127.0.0.1,DNS:localhost") {
  Cert c(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), next_serial());
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 30L * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zorv-wiki tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  // For the root, the certificate is its own issuer, so its subject name is copied into the issuer
  // name.
  X509* signer = issuer != nullptr ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
  // Needs the public key set above, since the identifier is its hash. It must also come before the
  // authority identifier, which for a root is read from this very extension.
  add_ext(c.get(), signer, NID_subject_key_identifier, "hash");
  add_ext(c.get(), signer, NID_authority_key_identifier, "keyid:always");
  switch (kind) {
    case Kind::root:
      add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Kind::intermediate:
      // With pathlen:0 the intermediate may sign leaves but no further CA below it.
      add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
      add_ext(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Kind::leaf:
      add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      add_ext(c.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
      add_ext(c.get(), signer, NID_ext_key_usage, "serverAuth");
      // Clients match the host they connect to against this list, so `leaf_names` decides which
      // addresses the leaf is valid for.
      add_ext(c.get(), signer, NID_subject_alt_name, leaf_names.c_str());
      break;
  }
  // Keys made here are P-256 and use SHA-256; another type can only arrive through a key file
  // given to make_chain.
  EVP_PKEY* sign_key = issuer_key != nullptr ? issuer_key : key;
  // Ed25519 and Ed448 sign without a separate digest.
  int id = EVP_PKEY_get_id(sign_key);
  const EVP_MD* md = (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature size, or 0 on failure.
  if (X509_sign(c.get(), sign_key, md) == 0) fail("cannot sign " + cn);
  return c;
}

FILE* open_out(const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) fail("cannot write " + file.string() + ": " + std::strerror(errno));
  return f;
}

void write_certs(const std::filesystem::path& file, std::initializer_list<X509*> certs) {
  FILE* f = open_out(file);
  for (X509* c : certs) PEM_write_X509(f, c);
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close.
  if (std::fclose(f) != 0) fail("cannot write " + file.string());
}

void write_key(const std::filesystem::path& file, EVP_PKEY* key) {
  FILE* f = open_out(file);
  // No cipher is given, so the key is stored unencrypted and read_key can load it without a
  // password.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (std::fclose(f) != 0) fail("cannot write " + file.string());
}

Cert read_cert(const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) fail("cannot open " + file.string());
  Cert c(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!c) fail("no certificate in " + file.string());
  return c;
}

}  // namespace

TestPki::TestPki() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = (base != nullptr && base[0] == '/') ? base : "/tmp";
  templ += "/zorv-pki-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) fail("mkdtemp failed");
  dir_ = templ;
  // Set only for the folder made here, so the destructor leaves a caller's folder alone.
  owned_ = true;
  make_root();
}

TestPki::TestPki(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  make_root();
}

TestPki::~TestPki() {
  if (owned_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void TestPki::make_root() {
  Key key = new_key();
  Cert root = make_cert(Kind::root, "zorv-wiki test root", key.get(), nullptr, nullptr);
  ca_cert_ = dir_ / "ca.pem";
  ca_key_ = dir_ / "ca.key";
  write_certs(ca_cert_, {root.get()});
  write_key(ca_key_, key.get());
  // Must follow the two writes above, as make_chain loads the root from those files.
  chain_ = make_chain("server");
}

// File names derive from `name`: "denied" gives denied-leaf.pem, denied-chain.pem and so on.
// Reusing a name in the same folder overwrites the earlier files.
TestPki::Chain TestPki::make_chain(const std::string& name, const std::filesystem::path& intermediate_key_pem,
                                   const std::string& leaf_names) const {
  Cert root = read_cert(ca_cert_);
  Key root_key = read_key(ca_key_);
  Chain out;
  // An empty path asks for a fresh key; otherwise the intermediate is built around the key in the
  // given file.
  Key inter_key = intermediate_key_pem.empty() ? new_key() : read_key(intermediate_key_pem);
  Cert inter = make_cert(Kind::intermediate, "zorv-wiki test intermediate " + name, inter_key.get(), root.get(),
                         root_key.get());
  Key leaf_key = new_key();
  Cert leaf = make_cert(Kind::leaf, "localhost", leaf_key.get(), inter.get(), inter_key.get(), leaf_names);

  out.intermediate_cert = dir_ / (name + "-intermediate.pem");
  out.intermediate_key = intermediate_key_pem.empty() ? dir_ / (name + "-intermediate.key") : intermediate_key_pem;
  out.leaf_cert = dir_ / (name + "-leaf.pem");
  out.leaf_key = dir_ / (name + "-leaf.key");
  out.chain_pem = dir_ / (name + "-chain.pem");
  write_certs(out.intermediate_cert, {inter.get()});
  // A key supplied by the caller stays in its own file, and `out` points there instead of to a
  // copy.
  if (intermediate_key_pem.empty()) write_key(out.intermediate_key, inter_key.get());
  write_certs(out.leaf_cert, {leaf.get()});
  write_key(out.leaf_key, leaf_key.get());
  // TLS expects the server's own certificate first, then its issuer. The root is left out because
  // clients hold it as their trust anchor.
  write_certs(out.chain_pem, {leaf.get(), inter.get()});
  return out;
}

}  // namespace zw::test
