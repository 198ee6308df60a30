// The registry key pin: trust on first use in registry-keys.json, a changed key id refused,
// damaged pin files left alone, and the fetch of /api/signing-key against the fake wiki.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "client/api_client.h"
#include "commands/pkg/signing_key.h"
#include "config/config.h"
#include "core/package/key_pin.h"
#include "store_env.h"
#include "support/json_util.h"
#include "support/fake_wiki.h"
#include "support/local_command_env.h"

namespace zw::test {
namespace {

// Returns 0 when the file cannot be examined, which makes a comparison with 0600 fail. The mask
// drops the file type bits and keeps the permission bits along with setuid, setgid and sticky.
unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own StoreEnv. The
// helpers reach the pin file two ways, by absolute path and relative to the environment's folder,
// and rely on the store root being `store` inside that folder.
class KeyPinTest : public ::testing::Test {
 protected:
  std::filesystem::path pin_file() const { return store.root() / ".cache" / "registry-keys.json"; }
  std::string pin_text() const { return store.dir().read("store/.cache/registry-keys.json"); }
  // Puts raw text in place without going through the pinning code, so tests can start from content
  // that code would not write itself.
  void write_pin(std::string_view text) const { store.dir().write("store/.cache/registry-keys.json", text); }

  StoreEnv store;
};

const RegistryKeyPin kFirst{"k1", "AAAA"};

TEST_F(KeyPinTest, FirstUseWritesOneEntryAndLaterRunsKeepIt) {
  EXPECT_EQ(registry_keys_path(), pin_file());
  auto first = pin_registry_key("https://wiki.example", kFirst);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, kFirst);
  // The comparison is exact, so it also fixes the two-space indent and the absence of a final line
  // feed.
  EXPECT_EQ(pin_text(), "{\n  \"https://wiki.example\": {\n    \"key_id\": \"k1\",\n    \"public_key\": \"AAAA\"\n  }\n}");
  // The pin file is readable and writable by its owner alone.
  EXPECT_EQ(file_mode(pin_file()), 0600u);

  // The same id with another public key: the pinned key is the one trusted.
  auto same_id = pin_registry_key("https://wiki.example", RegistryKeyPin{"k1", "BBBB"});
  ASSERT_TRUE(same_id);
  EXPECT_EQ(*same_id, kFirst);
  // Nothing offered: the pin still holds.
  auto offline = pin_registry_key("https://wiki.example", std::nullopt);
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline, kFirst);

  // Another registry gets its own entry after the first.
  ASSERT_TRUE(pin_registry_key("http://127.0.0.1:9", RegistryKeyPin{"other", "CCCC"}));
  auto doc = json::parse(pin_text());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->size(), 2u);
  EXPECT_EQ(doc->begin().key(), "https://wiki.example");
  EXPECT_EQ((*doc)["http://127.0.0.1:9"]["key_id"], "other");
}

TEST_F(KeyPinTest, ChangedKeyIdFailsAndLeavesTheFile) {
  ASSERT_TRUE(pin_registry_key("https://wiki.example", kFirst));
  const std::string before = pin_text();
  // The public key is the same as the pinned one, so the id alone is what triggers the refusal.
  auto changed = pin_registry_key("https://wiki.example", RegistryKeyPin{"k2", "AAAA"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(),
            "registry signing key for https://wiki.example changed (pinned k1, now k2). If this is intentional, "
            "delete " + pin_file().string() + "; otherwise you may be under attack.");
  EXPECT_EQ(pin_text(), before);
}

// The result has two layers: the call succeeds, but the optional inside is empty. Callers must
// check both before using a key.
TEST_F(KeyPinTest, NoPinAndNoKeyGivesNothingAndWritesNothing) {
  auto none = pin_registry_key("https://wiki.example", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(std::filesystem::exists(pin_file()));
}

TEST_F(KeyPinTest, UnusableEntryIsReplacedInPlace) {
  // The entry's key_id is a number and its public_key is missing, so it counts as no pin and the
  // offered key takes its place. The neighbours must survive, even `a`, whose value is not an
  // entry at all.
  write_pin(R"({"a": 1, "https://wiki.example": {"key_id": 5}, "z": {"key_id": "q", "public_key": "r"}})");
  auto pinned = pin_registry_key("https://wiki.example", kFirst);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, kFirst);
  auto doc = json::parse(pin_text());
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  // Walks the keys in file order, to show that the replaced entry kept its middle position and was
  // not moved to the end.
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "https://wiki.example", "z"}));
  EXPECT_EQ((*doc)["https://wiki.example"]["public_key"], "AAAA");
}

// The texts are a truncated object, an array, a bare string, a string with a byte that is not
// UTF-8, and 300 nested arrays. The array and the string parse as JSON but are no object, and they
// get the same message as the rest.
TEST_F(KeyPinTest, DamagedFileStopsAndStaysByteForByte) {
  const std::string expected = pin_file().string() + " is not valid JSON; fix or delete it";
  for (std::string text : {std::string("{\"a\":"), std::string("[]"), std::string("\"text\""),
                           std::string("{\"a\": \"\xff\"}"), std::string(300, '[') + std::string(300, ']')}) {
    write_pin(text);
    // Runs with and without an offered key: a damaged file is an error even when there is nothing
    // new to pin, since it might hold a pin that can no longer be read.
    for (const auto& fetched : {std::optional<RegistryKeyPin>(kFirst), std::optional<RegistryKeyPin>()}) {
      auto r = pin_registry_key("https://wiki.example", fetched);
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().text(), expected);
      EXPECT_EQ(pin_text(), text);
    }
  }
}

// Something other than a file in the pin file's place stops the caller at once, naming the file
// and what stands there: a FIFO is never waited on, a device never read, and each is left alone.
TEST_F(KeyPinTest, NoFileInThePlaceOfTheFileStopsAtOnce) {
  // `what` does double duty, as the trace label and as the wording expected in the error message.
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left behind. For the device case that is just the symbolic
    // link, as remove_all does not follow links.
    std::filesystem::remove_all(pin_file());
    std::filesystem::create_directories(pin_file().parent_path());
    c.make(pin_file());
    // symlink_status looks at the entry itself, so the device case records a link here, while the
    // error names the device it leads to. Comparing the type afterwards shows that the entry was
    // not replaced.
    const auto type = std::filesystem::symlink_status(pin_file()).type();
    auto r = pin_registry_key("https://wiki.example", kFirst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), pin_file().string() + " is " + c.what + ", not a regular file");
    EXPECT_EQ(std::filesystem::symlink_status(pin_file()).type(), type);
  }
}

TEST_F(KeyPinTest, UnreadableFileStops) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root from reading";
  write_pin("{}");
  std::filesystem::permissions(pin_file(), std::filesystem::perms::none);
  auto closed = pin_registry_key("https://wiki.example", kFirst);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), pin_file().string() + " is not valid JSON; fix or delete it");
  // Read permission has to come back before pin_text() can check that the content is unchanged.
  std::filesystem::permissions(pin_file(), std::filesystem::perms::owner_read);
  EXPECT_EQ(pin_text(), "{}");
}

TEST_F(KeyPinTest, FailedWriteKeepsTheOldFileWhole) {
  // This pin is written with the ordinary writer, so there is an old file for the failed write to
  // endanger.
  ASSERT_TRUE(pin_registry_key("https://one.example", kFirst));
  const std::string before = pin_text();
  KeyPinSeams seams;
  // Fails before writing a byte, standing for a full disk. The error keeps this cause innermost
  // and gains an outer context that names the pin file.
  seams.writer = [](int, std::string_view) -> Result<void> { return Error("disk full"); };
  auto r = pin_registry_key("https://two.example", RegistryKeyPin{"k9", "ZZZZ"}, seams);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "writing key pin " + pin_file().string());
  EXPECT_EQ(r.error().innermost(), "disk full");
  EXPECT_EQ(pin_text(), before);
  // No temporary file is left beside it.
  std::size_t files = 0;
  // Counts names that start with "registry-keys", so a temporary file named after the pin file
  // would raise the total above one.
  for (const auto& e : std::filesystem::directory_iterator(pin_file().parent_path()))
    if (e.path().filename().string().starts_with("registry-keys")) ++files;
  EXPECT_EQ(files, 1u);
}

// Adds a fake wiki and a controlled environment to the temporary store, so a fetch runs through a
// real client up to the pin file on disk.
class FetchSigningKeyTest : public KeyPinTest {
 protected:
  ApiClient client() {
    // The slash added here must not reach the pin file: the entry is expected under the base
    // address without it, or one registry could end up with two pins.
    env.set("ZORV_WIKI_REGISTRY", wiki.base_url() + "/");
    auto c = build_api_client(Config{}, ClientEnvironment{env.sources(), [](std::string_view) {}});
    EXPECT_TRUE(c) << c.error().text();
    return std::move(*c);
  }
  FakeWiki wiki;
  LocalEnv env;
};

TEST_F(FetchSigningKeyTest, PinsTheOfferedKeyUnderTheBaseAddress) {
  // The extra field `x` is ignored; the entry written later holds the id and the public key and
  // nothing else.
  wiki.route("GET", "/api/signing-key", Reply::json(200, R"({"key_id": "reg-1", "public_key": "PUB=", "x": 1})"));
  ApiClient c = client();
  auto r = fetch_signing_key(c);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (RegistryKeyPin{"reg-1", "PUB="}));
  EXPECT_EQ(wiki.requests_to("GET", "/api/signing-key").size(), 1u);
  auto doc = json::parse(pin_text());
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::compact(*doc), R"({")" + wiki.base_url() + R"(":{"key_id":"reg-1","public_key":"PUB="}})");
}

TEST_F(FetchSigningKeyTest, NoUsableReplyKeepsThePinOrGivesNothing) {
  // Each reply fails in its own way: a server error with a well-formed body, a dropped connection,
  // an id of the wrong type, a missing public key, text that is not JSON, and a 404.
  const Reply unusable[] = {Reply::json(500, R"({"key_id": "reg-2", "public_key": "X"})"), Reply::hang_up(),
                            Reply::json(200, R"({"key_id": 7, "public_key": "X"})"),
                            Reply::json(200, R"({"key_id": "reg-2"})"), Reply::text(200, "not json"),
                            Reply::json(404, "{}")};
  ApiClient c = client();
  // Without a pin, an unusable reply is no error: the fetch succeeds with an empty optional, and
  // no pin file is created.
  for (const Reply& reply : unusable) {
    wiki.route("GET", "/api/signing-key", reply);
    auto none = fetch_signing_key(c);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(pin_file()));

  wiki.route("GET", "/api/signing-key", Reply::json(200, R"({"key_id": "reg-1", "public_key": "PUB="})"));
  ASSERT_TRUE(fetch_signing_key(c));
  // With reg-1 pinned, the same replies must give back the pin. The 500 reply names reg-2, so
  // reading its body despite the status would be reported as a changed key.
  for (const Reply& reply : unusable) {
    wiki.route("GET", "/api/signing-key", reply);
    auto kept = fetch_signing_key(c);
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_TRUE(kept->has_value());
    EXPECT_EQ((*kept)->key_id, "reg-1");
  }
}

}  // namespace
}  // namespace zw::test
