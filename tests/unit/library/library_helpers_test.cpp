// The small readings of `library`: the bridge's standard output and success test, the bundle
// address under the wiki's base, the default bundle name and the part counts.
#include <gtest/gtest.h>

#include <string>

#include "commands/library/bridge.h"
#include "commands/library/library_export.h"
#include "commands/library/library_run.h"
#include "support/json_util.h"

namespace zw::library {
namespace {

// Dereferences the parse result without testing it, so the text passed must be valid JSON.
Json j(std::string_view text) { return *json::parse(text); }

TEST(BridgeOutput, OneJsonValueAfterTrimmingElseTheNonJsonError) {
  // The ideographic space U+3000 at the end shows that trimming covers Unicode white space, not
  // only ASCII.
  EXPECT_EQ(*parse_bridge_output(" \n{\"status\":\"ok\"}\n\u3000"), j(R"({"status":"ok"})"));
  EXPECT_EQ(*parse_bridge_output("[1]"), j("[1]"));
  const std::string long_text = "x" + std::string(400, 'y');
  // In turn: text after a complete value, no output, a long word that is not JSON, and a byte that
  // is not valid UTF-8.
  for (const std::string& out : {std::string("{} trailing"), std::string(""), long_text, std::string("\xff{")}) {
    auto r = parse_bridge_output(out);
    ASSERT_FALSE(r) << out;
    const std::string& text = r.error().outermost();
    EXPECT_TRUE(text.starts_with("zorv-bridge returned non-JSON: ")) << text;
    // The long output is 401 bytes, so it must be cut: at most 302 bytes may follow the prefix.
    EXPECT_LE(text.size(), std::string("zorv-bridge returned non-JSON: ").size() + 300 + 2) << text;
  }
}

TEST(BridgeOutput, SuccessIsStatusOkOrSuccessTrue) {
  struct Case {
    const char* reply;
    bool ok;
  };
  // Either sign is enough, so success true outweighs a status of error or a number. Values are
  // matched exactly: OK in capitals and the string "true" both fail, and an object inside an array
  // is not looked into.
  const Case cases[] = {
      {R"({"status":"ok"})", true},           {R"({"status":"error","success":true})", true},
      {R"({"status":"OK"})", false},          {R"({"success":"true"})", false},
      {R"({"status":"error"})", false},       {R"([{"status":"ok"}])", false},
      {R"("ok")", false},                     {R"({"status":1,"success":true})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge_reply_succeeded(j(c.reply)), c.ok) << c.reply;
}

TEST(BundleAddress, OnlyAWholeBasePrefixIsStripped) {
  struct Case {
    const char* url;
    const char* base;
    const char* path;
  };
  // The base is stripped only where it ends at a boundary, with nothing, a slash or a question
  // mark after it. A port or a further letter means another host, so the address comes back whole.
  // A slash at the end of the base does not cost the path its own.
  const Case cases[] = {
      {"https://wiki.test/files/a.zip", "https://wiki.test", "/files/a.zip"},
      {"https://wiki.test/files/a.zip", "https://wiki.test/", "/files/a.zip"},
      {"https://wiki.test?f=a", "https://wiki.test", "?f=a"},
      {"https://wiki.test", "https://wiki.test", ""},
      {"https://wiki.test:8443/files/a.zip", "https://wiki.test", "https://wiki.test:8443/files/a.zip"},
      {"https://wiki.testx/files/a.zip", "https://wiki.test", "https://wiki.testx/files/a.zip"},
      {"/files/a.zip", "https://wiki.test", "/files/a.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(bundle_request_path(c.url, c.base), c.path) << c.url << " " << c.base;
}

TEST(BundleName, SeparatorsAreReplacedAndUnusableNamesFallBack) {
  struct Case {
    std::string name;
    const char* path;
  };
  // A null path means the name is kept and the expected value is built from it. With .zip added,
  // 251 bytes make 255, the usual limit for a file name, and 252 make one too many. The explicit
  // length 3 keeps the NUL inside the string.
  const Case cases[] = {
      {"Sensors", "./Sensors.zip"},       {"a/b\\c", "./a_b_c.zip"},         {"", "./cloud-library.zip"},
      {std::string("a\0b", 3), "./cloud-library.zip"}, {"tab\there", "./cloud-library.zip"},
      {"c1\xc2\x85", "./cloud-library.zip"}, {"..", "./...zip"},          {"Zoë parts", "./Zoë parts.zip"},
      {std::string(251, 'n'), nullptr},     {std::string(252, 'n'), "./cloud-library.zip"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(default_bundle_path(c.name), c.path != nullptr ? std::string(c.path) : "./" + c.name + ".zip") << c.name;
}

TEST(PartCounts, ArraysAndWholeNumbersCount) {
  const Json doc = j(R"({"a":[1,2,3],"n":4,"f":2.5,"neg":-1,"t":"3","b":true,"z":null})");
  EXPECT_EQ(count_parts(json::find(doc, "a")), 3u);
  EXPECT_EQ(count_parts(json::find(doc, "n")), 4u);
  // Fractions, negatives, numeric strings, booleans, null and a missing key all count as zero
  // rather than failing.
  for (const char* key : {"f", "neg", "t", "b", "z", "missing"}) EXPECT_EQ(count_parts(json::find(doc, key)), 0u) << key;
}

TEST(Payload, TheDataObjectElseTheReply) {
  const Json with = j(R"({"data":{"x":1}})");
  EXPECT_EQ(response_payload(with), j(R"({"x":1})"));
  // An array or null under data does not replace the reply, which is then returned whole.
  for (const char* reply : {R"({"data":[1]})", R"({"data":null})", "[1]", R"({"x":1})"})
    EXPECT_EQ(response_payload(j(reply)), j(reply)) << reply;
}

}  // namespace
}  // namespace zw::library
