#include "client/trust.h"

#include <array>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "client/deployment.h"
#include "support/client_test_util.h"

namespace zw {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSpki = tlv(0x30, cat({tlv(0x30, {0x06, 0x01, 0x2A}), tlv(0x03, {0x00, 0x01, 0x02})}));

Bytes certificate(bool with_version) {
  Bytes tbs = cat({with_version ? tlv(0xA0, tlv(0x02, {0x02})) : Bytes{}, tlv(0x02, {0x01}), tlv(0x30, {}),
                   tlv(0x30, {}), tlv(0x30, {}), tlv(0x30, {}), kSpki});
  return tlv(0x30, cat({tlv(0x30, tbs), tlv(0x30, {}), tlv(0x03, {0x00})}));
}

std::string digest_hex(const Bytes& b) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), md, &len, EVP_sha256(), nullptr);
  return hex_string(std::span<const std::uint8_t>(md, 32));
}

Bytes der_of_pem_file(const std::filesystem::path& file) {
  auto text = test::read_file(file);
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(cert, nullptr);
  if (cert == nullptr) return {};
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

TEST(DerWalk, FindsTheKeyInVersion3AndVersion1Certificates) {
  for (bool v3 : {true, false}) {
    auto der = certificate(v3);
    auto spki = find_subject_public_key_info(der);
    ASSERT_TRUE(spki) << v3;
    EXPECT_EQ(Bytes(spki->begin(), spki->end()), kSpki);
    const std::array<std::string_view, 1> deny{};
    std::string d = digest_hex(kSpki);
    const std::array<std::string_view, 2> list{"00", d};
    EXPECT_TRUE(is_denied_certificate(der, list));
    EXPECT_FALSE(is_denied_certificate(der, deny));
  }
}

TEST(DerWalk, IrregularEncodingsAreNeverDenied) {
  std::string d = digest_hex(kSpki);
  const std::array<std::string_view, 1> list{d};
  auto good = certificate(true);
  std::vector<Bytes> bad;
  bad.push_back({});
  bad.push_back({0x30});
  Bytes indefinite = good;
  indefinite[1] = 0x80;
  bad.push_back(indefinite);
  Bytes five = {0x30, 0x85, 0, 0, 0, 0, 0x10};
  five.insert(five.end(), good.begin() + 2, good.end());
  bad.push_back(five);
  Bytes not_sequence = good;
  not_sequence[0] = 0x31;
  bad.push_back(not_sequence);
  bad.push_back(Bytes(good.begin(), good.end() - 20));  // truncated: the outer length runs past the end
  bad.push_back(tlv(0x30, tlv(0x31, {0x01})));          // to-be-signed part is not a SEQUENCE
  bad.push_back(tlv(0x30, tlv(0x30, {})));              // empty to-be-signed part
  bad.push_back(tlv(0x30, tlv(0x30, cat({tlv(0x02, {1}), tlv(0x30, {})}))));  // too few elements
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(find_subject_public_key_info(bad[i])) << i;
    EXPECT_FALSE(is_denied_certificate(bad[i], list)) << i;
  }
}

TEST(DerWalk, RealCertificatesAndTheDeployedTestKey) {
  const auto& pki = test::shared_pki();
  auto leaf = der_of_pem_file(pki.chain().leaf_cert);
  // The walk finds exactly what OpenSSL encodes as the leaf's public key.
  const unsigned char* p = leaf.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
  ASSERT_NE(x, nullptr);
  unsigned char* spki = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &spki);
  auto found = find_subject_public_key_info(leaf);
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(found->begin(), found->end()), Bytes(spki, spki + n));
  OPENSSL_free(spki);
  X509_free(x);
  EXPECT_FALSE(is_denied_certificate(leaf));

  auto denied = pki.make_chain("denied", test::fixture("denied-intermediate.key"));
  EXPECT_TRUE(is_denied_certificate(der_of_pem_file(denied.intermediate_cert)));
  EXPECT_FALSE(is_denied_certificate(der_of_pem_file(denied.leaf_cert)));
  EXPECT_LE(deployment::kDeniedSpkiSha256.size(), 8u);
}

TEST(Trust, HexString) {
  EXPECT_EQ(hex_string(Bytes{0x00, 0xAB, 0x7F}), "00ab7f");
}

TEST(RootStore, EachCertificateStandsAlone) {
  test::TempHome home;
  const auto& pki = test::shared_pki();
  std::string good = *test::read_file(pki.ca_cert());
  std::string bad_der = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  std::string bad_b64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  auto file = home.write("bundle.pem", bad_der + good + bad_b64);
  auto config = build_tls_client_config(RootSources{{file}, {}}, false);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->anchors, 1u);

  home.write("certs/a.pem", good);
  home.write("certs/b.pem", "junk");
  auto from_folder = build_tls_client_config(RootSources{{}, {home.path() / "certs"}}, false);
  ASSERT_TRUE(from_folder);
  EXPECT_EQ(from_folder->anchors, 1u);

  auto builtin = build_tls_client_config(RootSources{}, true);
  ASSERT_TRUE(builtin);
  EXPECT_GT(builtin->anchors, 0u);  // the build machine's bundle is embedded
}

TEST(RootStore, SourcesFromTheEnvironment) {
  auto both = platform_root_sources(test::MapEnv{{{"SSL_CERT_FILE", "/f.pem"}, {"SSL_CERT_DIR", "/a::/b"}}}.lookup());
  EXPECT_EQ(both.files, std::vector<std::filesystem::path>{"/f.pem"});
  EXPECT_EQ(both.folders, (std::vector<std::filesystem::path>{"/a", "/b"}));
  auto system = platform_root_sources(test::MapEnv{}.lookup());
  EXPECT_EQ(system.files.size() + system.folders.size(), 1u);
}

}  // namespace
}  // namespace zw
