// Integration settings documents: file names, the secret screen and the date stamp.
#include "commands/settings/integration.h"

#include <gtest/gtest.h>

#include "core/lint/checks.h"
#include "support/text.h"

namespace zw::settings_cmd {
namespace {

TEST(IntegrationFileName, NormalizesOrRefusesQuotingTheArgument) {
  // Outer spaces go first, then the .json suffix as often as it repeats, and one suffix is put
  // back. Case and underscores are kept.
  EXPECT_EQ(*integration_file_name(" autodesk-aps.json "), "integrations/autodesk-aps.json");
  EXPECT_EQ(*integration_file_name("autodesk-aps.json.json"), "integrations/autodesk-aps.json");
  EXPECT_EQ(*integration_file_name("Autodesk_APS"), "integrations/Autodesk_APS.json");
  // Names that are empty after stripping are refused along with inner spaces, slashes, dots and
  // letters outside ASCII. A slash must not get through, as the name becomes part of a path.
  for (std::string_view bad : {"", ".json", " .json.json", "a b", "a/b", "a.b", "\xC3\xA9t\xC3\xA9", " x\ty "}) {
    auto r = integration_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "integration name must be a kebab-case identifier, e.g. autodesk-aps (got " +
                                    debug_quoted(bad) + ")");
  }
  // Written out in full, so the check does not lean on debug_quoted: the argument is quoted as it
  // was given, outer spaces included, with the tab shown as an escape.
  EXPECT_EQ(integration_file_name(" x\ty ").error().text(),
            "integration name must be a kebab-case identifier, e.g. autodesk-aps (got \" x\\ty \")");
  EXPECT_EQ(integration_name_of("integrations/Autodesk_APS.json"), "Autodesk_APS");
}

// The walk starts with an empty path and appends to the list it is given, which is why each call
// here begins with a fresh vector.
std::vector<std::string> findings_of(const char* doc) {
  std::vector<std::string> out;
  find_credential_values(Json::parse(doc), "", out);
  return out;
}

// A text that the table's row matches, built from the row's own shape, never a real token.
std::string shaped_like(std::string_view label) {
  // The row is looked up by its label and must also be one that scans content. If a row is renamed
  // or stops scanning, the text returned at the end matches no pattern and the tests below fail
  // with its label in view.
  for (const SecretPattern& row : scan_for_secrets())
    if (row.label == label && row.scans_content) {
      if (label == "GitHub personal access token") return "ghp_" + std::string(36, 'A');
      if (label == "AWS access key id") return "AKIA" + std::string(16, 'Q');
    }
  return "<no row " + std::string(label) + ">";
}

TEST(FindCredentialValues, KeysThatNameCredentials) {
  for (const char* key : {"Client-Secret", "clientSecret", "CLIENT_SECRET", "github_token", "x-api-key", "SECRET",
                          "Passwd", "my_credentials"}) {
    // The value is the number 1, so the finding can come from the key alone. The doubled braces
    // are how fmt writes a literal brace.
    EXPECT_EQ(findings_of(fmt::format(R"({{"{}":1}})", key).c_str()),
              std::vector<std::string>{fmt::format("key `{}` names a credential", key)})
        << key;
  }
  // The credential word must stand as a separate part at the end of the key: tokenUrl and mytoken
  // pass. Lower-case `secret` is exempt because it is the document's own flag, which
  // refuse_secret_setting checks, while SECRET above is reported.
  for (const char* key : {"tokenUrl", "oauth", "authorName", "clientId", "secret", "mytoken", "token_url"})
    EXPECT_TRUE(findings_of(fmt::format(R"({{"{}":1}})", key).c_str()).empty()) << key;
}

TEST(FindCredentialValues, PathsOrderAndOneFindingPerValue) {
  const std::string gh = shaped_like("GitHub personal access token");
  const std::string aws = shaped_like("AWS access key id");
  std::vector<std::string> out;
  find_credential_values(Json::parse(fmt::format(R"([[0,1,"{}"]])", gh)), "", out);
  // Array steps appear as indexes with no dot, and nested arrays simply chain them: [0][2].
  EXPECT_EQ(out, std::vector<std::string>{"value at `[0][2]` matches the GitHub personal access token pattern"});

  out.clear();
  // api_key yields two findings, one for its name and one for its value. The last string contains
  // both tokens but yields one, for the pattern that comes first in the table. Findings follow
  // document order, so oauth comes before api_key.
  find_credential_values(Json::parse(fmt::format(
                             R"({{"oauth":{{"secret":"{}"}},"api_key":"{}","ids":["x","{} {}"]}})", aws, gh, aws, gh)),
                         "", out);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "value at `oauth.secret` matches the AWS access key id pattern",
                     "key `api_key` names a credential",
                     "value at `api_key` matches the GitHub personal access token pattern",
                     "value at `ids[1]` matches the GitHub personal access token pattern",  // first row in table order
                 }));
}

TEST(RefuseSecretSetting, FlagFirstThenTheWalk) {
  const std::string flag =
      "`secret` must be false: this page holds shared NON-secret identifiers; a real secret belongs in page secrets "
      "(zorv-wiki secret set), which are write-only";
  // The flag has to be the JSON value false; text, null, 0 and an object are refused alike. The
  // first document also has a token key, yet the flag message comes back alone, because the flag
  // is checked before the walk begins.
  for (const char* doc : {R"({"secret":"false","token":"x"})", R"({"secret":null})", R"({"secret":true})",
                          R"({"secret":0})", R"({"secret":{}})"})
    EXPECT_EQ(refuse_secret_setting(Json::parse(doc)), flag) << doc;
  EXPECT_EQ(refuse_secret_setting(Json::parse(R"({"secret":false,"clientId":"abc"})")), std::nullopt);
  // Leaving the flag out is accepted; it is refused just when present with another value.
  EXPECT_EQ(refuse_secret_setting(Json::parse(R"({"clientId":"abc"})")), std::nullopt);
  // With the flag in order the walk runs, and its findings are joined by semicolons into one
  // message, nested keys being given by their dotted path.
  EXPECT_EQ(refuse_secret_setting(Json::parse(R"({"secret":false,"SECRET":1,"a":{"password":2}})")),
            "refusing to write a secret to a shared settings page: key `SECRET` names a credential; key `a.password` "
            "names a credential. Real secrets belong in page secrets (write-only); this page is for public "
            "identifiers");
}

TEST(CollectJsonPaths, OnlyTextPathsEndingInJson) {
  // An entry counts when it is an object whose "path" is text ending in .json, whatever its
  // directory. A number, a bare string or a reply that is not an array is passed over without an
  // error.
  EXPECT_EQ(collect_json_paths(Json::parse(
                R"([{"path":"integrations/a.json"},{"path":"README.md"},{"path":3},"x.json",{"path":"other/x.json"}])")),
            (std::vector<std::string>{"integrations/a.json", "other/x.json"}));
  EXPECT_TRUE(collect_json_paths(Json::parse("{}")).empty());
}

TEST(SettingsNotFoundHint, NamesThePageAndQuotesTheCommand) {
  const Hint h = settings_not_found_hint("acme");
  EXPECT_EQ(h.code, "SETTINGS_NOT_FOUND");
  EXPECT_EQ(h.message,
            "acme/org-settings is not readable: either acme has no shared settings page yet, or you are not a member "
            "(org-settings pages are private; members read them, anyone else gets 404)");
  EXPECT_EQ(*h.cmd,
            "zorv-wiki page create org-settings --org acme --type skill --private --brief \"Shared, non-secret "
            "integration settings for acme\" --headline \"acme settings\" --subhead \"Shared integration IDs, "
            "members only\" --because \"members need one authenticated home for shared non-secret IDs\"");
  // The name lands inside a double-quoted argument of the suggested command, so a quote in it must
  // be escaped or the argument would end early.
  EXPECT_NE(settings_not_found_hint("a\"b").cmd->find("for a\\\"b\""), std::string::npos);
}

TEST(TodayUtcDate, HasTheDayForm) {
  // The date changes daily, so the test looks at the form alone: ten characters with hyphens at
  // positions 4 and 7. The length is asserted first, because indexing a shorter string would be
  // out of range.
  const std::string d = today_utc_date();
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d[4], '-');
  EXPECT_EQ(d[7], '-');
}

}  // namespace
}  // namespace zw::settings_cmd
