/*
 * Pins down how the client settles its token, registry address, TLS flag, build priority, admin
 * reason and host label when sources compete or hold bad values. The token order and registry
 * tests each keep one Sources object and add sources from weakest to strongest, so a new one has
 * to win over those already set. Their steps therefore depend on their order. The validators get
 * their values directly as arguments, and the host label tests combine arguments with files in a
 * temporary home.
 */
#include "client/credentials.h"

#include <gtest/gtest.h>

#include "client/host_identity.h"
#include "support/client_test_util.h"

namespace zw {
namespace {

// key_file must stay below home, because members are initialised in declaration order and its path
// is built from home. The file does not exist until a test writes it.
struct Sources {
  test::TempHome home;
  test::MapEnv env;
  std::filesystem::path key_file = home.path() / "api-key";

  CredentialSources get() {
    // emplace leaves an existing entry alone, so get() can run again before each check, and a HOME
    // set by a test would be kept.
    env.vars.emplace("HOME", home.path().string());
    env.vars.emplace("XDG_CONFIG_HOME", home.config_dir().string());
    auto lookup = env.lookup();
    return CredentialSources{lookup, platform::KnownFolders(lookup, [] { return std::optional<std::string>(); }),
                             key_file};
  }
};

TEST(Credentials, TokenSourcesInOrderWithTheirLabels) {
  Sources s;
  Config config;
  EXPECT_EQ(resolve_token(config, s.get()), std::nullopt);
  EXPECT_EQ(token_source(config, s.get()), "none");

  // The padding inside the JSON string is trimmed too: " amb " becomes "amb".
  s.home.write(".zorv/session.json", R"({"session_token":" amb "})");
  EXPECT_EQ(resolve_token(config, s.get()), "amb");
  EXPECT_EQ(token_source(config, s.get()), "ambient:~/.zorv/session.json");

  s.home.write(".config/zorv-cli/config.json", R"({"api_token":"cli"})");
  EXPECT_EQ(token_source(config, s.get()), "zorv-cli:~/.config/zorv-cli/config.json");

  // The label is a fixed text: it names the container path although the file read here lies in the
  // temporary home.
  test::write_file(s.key_file, "keyfile\n");
  EXPECT_EQ(resolve_token(config, s.get()), "keyfile");
  EXPECT_EQ(token_source(config, s.get()), "container:/var/run/zorv/api-key");

  config.api_token = "";  // empty falls through to the key file
  EXPECT_EQ(resolve_token(config, s.get()), "keyfile");
  config.api_token = " stored ";
  EXPECT_EQ(resolve_token(config, s.get()), "stored");
  EXPECT_EQ(token_source(config, s.get()), "config");

  // The stored token is still set, so this shows that the environment wins over the config.
  s.env.vars["ZORVPKG_TOKEN"] = "pkg";
  s.env.vars["ZORV_WIKI_TOKEN"] = "   ";  // blank is passed over
  EXPECT_EQ(resolve_token(config, s.get()), "pkg");
  EXPECT_EQ(token_source(config, s.get()), "env:ZORVPKG_TOKEN");
  s.env.vars["ZORV_WIKI_TOKEN"] = "wiki\xff";  // not valid UTF-8: no token from it
  EXPECT_EQ(token_source(config, s.get()), "env:ZORVPKG_TOKEN");
  s.env.vars["ZORV_WIKI_TOKEN"] = "\twiki ";
  EXPECT_EQ(resolve_token(config, s.get()), "wiki");
  EXPECT_EQ(token_source(config, s.get()), "env:ZORV_WIKI_TOKEN");
}

// A token of the wrong JSON type and a file that does not parse are both passed over without an
// error, which leaves the label "none".
TEST(Credentials, UnreadableSourcesCountAsNone) {
  Sources s;
  s.home.write(".zorv/session.json", R"({"session_token":5})");
  s.home.write(".config/zorv-cli/config.json", "not json");
  EXPECT_EQ(token_source(Config{}, s.get()), "none");
}

TEST(Credentials, RegistryUrl) {
  Sources s;
  Config config;
  EXPECT_EQ(registry_url(config, s.get()), "https://zorv.wiki");
  // An empty stored address counts as set and is returned as it is, unlike an empty stored token,
  // which falls through. Only an unset value gives the default.
  config.registry_url = "";
  EXPECT_EQ(registry_url(config, s.get()), "");
  config.registry_url = "https://stored.example//";
  EXPECT_EQ(registry_url(config, s.get()), "https://stored.example");
  s.env.vars["ZORVPKG_REGISTRY"] = " https://pkg.example ";
  s.env.vars["ZORV_WIKI_REGISTRY"] = "  ";
  EXPECT_EQ(registry_url(config, s.get()), " https://pkg.example ");  // used as given, untrimmed
  s.env.vars["ZORV_WIKI_REGISTRY"] = "https://wiki.example///";
  EXPECT_EQ(registry_url(config, s.get()), "https://wiki.example");
}

// The variable is compared without trimming or case folding, so "TRUE" and " true" do not turn
// certificate checks off. With the variable unset, the stored flag decides.
TEST(Credentials, InsecureNeedsExactWords) {
  Config config;
  for (const char* v : {"true", "1"}) EXPECT_TRUE(insecure_tls_requested(config, test::MapEnv{{{"ZORV_WIKI_INSECURE", v}}}.lookup()));
  for (const char* v : {"TRUE", " true", "yes", ""})
    EXPECT_FALSE(insecure_tls_requested(config, test::MapEnv{{{"ZORV_WIKI_INSECURE", v}}}.lookup())) << v;
  config.insecure = false;
  EXPECT_FALSE(insecure_tls_requested(config, test::MapEnv{}.lookup()));
  config.insecure = true;
  EXPECT_TRUE(insecure_tls_requested(config, test::MapEnv{}.lookup()));
}

TEST(Credentials, BuildPriority) {
  // The first argument wins outright: "junk" in the second would be an error by itself but is not
  // judged here.
  EXPECT_EQ(resolve_build_priority(std::string("background"), std::string("junk")).value(), true);
  EXPECT_EQ(resolve_build_priority(std::nullopt, std::nullopt).value(), false);
  EXPECT_EQ(resolve_build_priority(std::nullopt, std::string("")).value(), false);
  EXPECT_EQ(resolve_build_priority(std::nullopt, std::string(" Background ")).value(), true);
  // The value is trimmed before it is quoted, so the newline and spaces go, and the remaining
  // quote mark is escaped to keep the message unambiguous.
  auto bad = resolve_build_priority(std::nullopt, std::string(" fast\"\n "));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "ZORV_WIKI_BUILD_PRIORITY must be \"background\" or unset, not \"fast\\\"\". Nothing was sent.");
  // The literal is split because "\x01b" would be read as the single hex escape 0x1B.
  auto ctl = resolve_build_priority(std::nullopt, std::string("a\x01" "b"));
  EXPECT_EQ(ctl.error().text(), "ZORV_WIKI_BUILD_PRIORITY must be \"background\" or unset, not \"a\\u{1}b\". Nothing was sent.");
}

TEST(Credentials, AdminOverride) {
  EXPECT_EQ(validate_admin_override(std::nullopt).value(), std::nullopt);
  // Length is measured after trimming: 13 characters with the padding, 9 without.
  auto nine = validate_admin_override(std::string("  123456789  "));
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().text(),
            "--admin-override needs a reason of 10 to 300 characters (got 9): say why this admin change is needed. "
            "Nothing was sent.");
  EXPECT_EQ(validate_admin_override(std::string(" 1234567890 ")).value(), "1234567890");
  EXPECT_TRUE(validate_admin_override(std::string(300, 'x')));
  EXPECT_FALSE(validate_admin_override(std::string(301, 'x')));
  // Counted in characters: nine accented letters are 18 bytes but still too short.
  auto accented = validate_admin_override(std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  EXPECT_NE(accented.error().text().find("(got 9)"), std::string::npos);
  // Both reasons are well within the length limits, so the refusal can only come from the tab and
  // the accented letter.
  for (std::string reason : {std::string("fixing the\tbroken page"), std::string("fixing the caf\xC3\xA9 page now")}) {
    auto r = validate_admin_override(reason);
    ASSERT_FALSE(r) << reason;
    EXPECT_EQ(r.error().text(),
              "--admin-override: the reason travels as an HTTP header, so use plain ASCII letters, digits and "
              "punctuation. Nothing was sent.");
  }
}

TEST(HostIdentity, Precedence) {
  test::TempHome home;
  auto host_file = home.path() / ".zorv" / "host";
  auto key = home.path() / "key";
  EXPECT_EQ(host_identity_from_sources(std::string("  build box #7 (lab) "), host_file, key, "linux"), "build box 7 lab");
  // A label with no usable character counts as absent, so the choice moves on. With no host file
  // given and no key file on disk, the platform name is left.
  EXPECT_EQ(host_identity_from_sources(std::string("###"), std::nullopt, key, "linux"), "linux");
  home.write(".zorv/host", "node_A\r\nrest");
  EXPECT_EQ(host_identity_from_sources(std::string("###"), host_file, key, "linux"), "node_A");
  // Only the first line of the host file is read. It is blank here, so "edge-01" is not used.
  home.write(".zorv/host", "  \nedge-01\n");
  EXPECT_EQ(host_identity_from_sources(std::nullopt, host_file, key, "linux"), "linux");
  // Once the key file exists, the fallback changes from the platform name to "cloud".
  test::write_file(key, "k");
  EXPECT_EQ(host_identity_from_sources(std::nullopt, host_file, key, "linux"), "cloud");
  EXPECT_EQ(sanitize_host_label(std::string(100, 'a') + "#"), std::string(80, 'a'));
  // Unwanted characters are dropped before the cut to 80: 79 b's and "cd" make 81, so just the "d"
  // is lost. Cutting first would have lost the "c" as well.
  EXPECT_EQ(sanitize_host_label("#" + std::string(79, 'b') + "##cd"), std::string(79, 'b') + "c");
}

// The marker is trimmed and compared without regard to case, but as a whole word, so a longer
// value that begins with it does not count.
TEST(HostIdentity, RunMarker) {
  EXPECT_TRUE(run_in_background(test::MapEnv{{{"ZORV_RUN", " Background "}}}.lookup()));
  EXPECT_FALSE(run_in_background(test::MapEnv{{{"ZORV_RUN", "background-job"}}}.lookup()));
  EXPECT_FALSE(run_in_background(test::MapEnv{}.lookup()));
}

}  // namespace
}  // namespace zw
