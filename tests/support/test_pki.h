#pragma once
// TestPki: a throw-away certificate authority made at run time (committed certificates expire).
//
//   zw::test::TestPki pki;                        // own temp folder; or TestPki(dir) to write there
//   pki.ca_cert()                                 // PEM of the root: what a client trusts
//   const auto& c = pki.chain();                  // intermediate under the root, leaf under it
//   c.chain_pem, c.leaf_key                       // what a server presents (leaf + intermediate) and its key
//   auto denied = pki.make_chain("denied", fixtures / "denied-intermediate.key");
//                                                 // another intermediate (holding that private key) + leaf
//
// Leaves are for 127.0.0.1 and localhost (subjectAltName IP and DNS entries), valid from an hour ago for 30 days.
#include <filesystem>
#include <string>

namespace zw::test {

class TestPki {
 public:
  struct Chain {
    std::filesystem::path intermediate_cert;  // PEM
    std::filesystem::path intermediate_key;   // PEM (the given key file when one was given)
    std::filesystem::path leaf_cert;          // PEM
    std::filesystem::path leaf_key;           // PEM
    std::filesystem::path chain_pem;          // leaf then intermediate: what a TLS server sends
  };

  TestPki();                                       // files in a private temp folder, removed at the end
  explicit TestPki(std::filesystem::path dir);     // files written into dir (kept)
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& ca_cert() const { return ca_cert_; }
  const std::filesystem::path& ca_key() const { return ca_key_; }
  const Chain& chain() const { return chain_; }

  // A further intermediate under the same root, named `name` in its file names and subject; it carries the
  // private key in `intermediate_key_pem` when given, else a fresh one. Throws std::runtime_error on failure.
  // `leaf_names` is the leaf's subjectAltName list.
  Chain make_chain(const std::string& name, const std::filesystem::path& intermediate_key_pem = {},
                   const std::string& leaf_names = "IP:127.0.0.1,DNS:localhost") const;

 private:
  void make_root();
  std::filesystem::path dir_;
  bool owned_ = false;
  std::filesystem::path ca_cert_, ca_key_;
  Chain chain_;
};

}  // namespace zw::test
