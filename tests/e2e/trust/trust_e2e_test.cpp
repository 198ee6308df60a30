// Roots named by SSL_CERT_FILE as OpenSSL and curl read them, through a real handshake.
#include <string>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// The PEM text with `tail` added at the end of every line.
std::string with_line_ends(const std::string& pem, const std::string& tail) {
  std::string out;
  for (char c : pem) {
    if (c == '\n') out += tail;
    out += c;
  }
  return out;
}

TEST(TrustE2E, ARootWhoseLinesEndInSpacesIsTrusted) {
  TempHome home;
  FakeWiki wiki{FakeWiki::Https{}};
  wiki.route("GET", "/api/status", Reply::json(200, R"({"ok":true})"));
  const std::string root = *read_file(wiki.ca_cert());
  // A damaged block before it is skipped; the root after it still counts.
  const std::string bundle = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n" +
                             with_line_ends(root, "   \t");
  const auto file = home.write("roots/bundle.pem", bundle);
  auto r = CliRun(home).wiki(wiki).env("SSL_CERT_FILE", file.string()).run({"api", "/api/status"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.request_count(), 1u) << r;

  // Without the root the same handshake fails.
  const auto empty = home.write("roots/none.pem", "");
  auto refused = CliRun(home).wiki(wiki).env("SSL_CERT_FILE", empty.string()).run({"api", "/api/status"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(wiki.request_count(), 1u) << refused;
}

}  // namespace
}  // namespace zw::test
