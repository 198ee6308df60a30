// config.json: the strict reader, the exact bytes written, the locked rewrite.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/local_command_env.h"

namespace zw::test {
namespace {

TEST(ConfigWriter, BytesAreFixed) {
  Config c;
  c.registry_url = "http://127.0.0.1:8080/";
  c.api_token = "tok\"en\\\n\x01";
  c.insecure = false;
  c.aliases = std::map<std::string, std::string>{{"zz", "pkg list"}, {"cs", "config show"}, {"é", "x"}};
  EXPECT_EQ(serialize_config(c),
            "{\n"
            "  \"registry_url\": \"http://127.0.0.1:8080/\",\n"
            "  \"api_token\": \"tok\\\"en\\\\\\n\\u0001\",\n"
            "  \"insecure\": false,\n"
            "  \"aliases\": {\n"
            "    \"cs\": \"config show\",\n"
            "    \"zz\": \"pkg list\",\n"
            "    \"é\": \"x\"\n"
            "  }\n"
            "}");

  EXPECT_EQ(serialize_config(Config{}),
            "{\n  \"registry_url\": null,\n  \"api_token\": null,\n  \"insecure\": null\n}");
  Config empty_map;
  empty_map.aliases.emplace();
  EXPECT_EQ(serialize_config(empty_map),
            "{\n  \"registry_url\": null,\n  \"api_token\": null,\n  \"insecure\": null,\n  \"aliases\": {}\n}");
}

TEST(ConfigWriter, WrittenTextReadsBackTheSame) {
  Config c;
  c.registry_url = "https://x.example/\u00e9\u2028";
  c.api_token = "";
  c.insecure = true;
  c.aliases = std::map<std::string, std::string>{{"a", "b c"}, {"", "empty name"}};
  auto back = deserialize_config(serialize_config(c));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
}

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<std::string> error;  // a part of the message, or nothing for success
};

TEST(ConfigReader, RefusesWhatIsNotTheRecord) {
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", std::nullopt},
      {"whitespace around", " \t\r\n{}\n\n ", std::nullopt},
      {"zero bytes", "", "EOF while parsing a value at line 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"insecure as text", "{\"insecure\": \"true\"}", "invalid type: string for `insecure`, expected a boolean at line 1 column 14"},
      {"url as number", "{\"registry_url\": 5}", "invalid type: integer for `registry_url`, expected a string"},
      {"token as object", "{\"api_token\": {}}", "invalid type: map for `api_token`, expected a string"},
      {"aliases as list", "{\"aliases\": []}", "invalid type: sequence for `aliases`, expected a map"},
      {"alias not text", "{\"aliases\": {\"a\": 1.5}}", "invalid type: floating point for an alias in `aliases`, expected a string"},
      {"alias null", "{\"aliases\": {\"a\": null}}", "invalid type: null for an alias in `aliases`, expected a string"},
      {"duplicate key", "{\n  \"api_token\": \"a\",\n  \"api_token\": \"b\"\n}",
       "duplicate field `api_token` at line 3 column 3"},
      {"duplicate null key", "{\"insecure\": null, \"insecure\": true}", "duplicate field `insecure`"},
      {"text after value", "{} x", "trailing characters at line 1 column 4"},
      {"two values", "{}{}", "trailing characters"},
      {"a text", "\"hello\"", "invalid type: string, expected struct Config at line 1 column 1"},
      {"null", "null", "invalid type: null, expected struct Config"},
      {"a number", "42", "invalid type: integer, expected struct Config"},
      {"array of two", "[null, null]", "invalid length 2, expected struct Config with 4 elements"},
      {"empty array", "[]", "invalid length 0, expected struct Config with 4 elements"},
      {"array of five", "[null, null, null, null, null]", "invalid length 5"},
      {"array of three", "[\"http://a\", null, false]", std::nullopt},
      {"array of four", "[null, \"t\", true, {\"x\": \"y\"}]", std::nullopt},
      {"array wrong type", "[null, null, \"no\"]", "invalid type: string for `insecure`, expected a boolean"},
      {"unterminated", "{\"registry_url\": \"abc", "EOF while parsing a string"},
      {"raw control in text", "{\"api_token\": \"a\x01\"}", "control character"},
      {"lone surrogate", "{\"api_token\": \"\\udc00\"}", "lone leading surrogate"},
      {"bad number in unknown", "{\"x\": 01}", "expected `,` or `}`"},
      {"missing comma", "{\"api_token\": null \"insecure\": null}", "expected `,` or `}`"},
      {"unknown members of any kind", "{\"x\": [1, {\"y\": [true, null, -2.5e3]}], \"Registry_URL\": 3}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = deserialize_config(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().text().find(*c.error), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
}

// A value of the wrong kind is named by its kind and its place, never quoted: a file may hold a
// token where another value belongs.
TEST(ConfigReader, AWronglyTypedValueIsNeverQuoted) {
  const std::string secret = "ghp_abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string q = "\"" + secret + "\"";
  for (const std::string& text : std::vector<std::string>{q, "{\"insecure\": " + q + "}", "{\"aliases\": " + q + "}",
                                  "[null, null, " + q + "]", "{\"aliases\": {" + q + ": 7}}",
                                  "{\"registry_url\": 4815162342}", "{\"aliases\": {\"a\": -31415e2}}"}) {
    auto r = deserialize_config(text);
    ASSERT_FALSE(r) << text;
    const std::string message = r.error().text();
    EXPECT_NE(message.find("invalid type: "), std::string::npos) << message;
    for (std::string_view read : {std::string_view(secret), std::string_view("ghp_"), std::string_view("4815162342"),
                                  std::string_view("31415")})
      EXPECT_EQ(message.find(read), std::string::npos) << message;
  }
}

TEST(ConfigReader, ValuesLand) {
  auto r = deserialize_config(
      R"({"aliases": {"b": "two", "a": "one", "b": "later"}, "registry_url": "http://x/", "extra": 1,)"
      R"( "api_token": null, "insecure": true})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->registry_url, "http://x/");
  EXPECT_FALSE(r->api_token);
  EXPECT_EQ(r->insecure, true);
  ASSERT_TRUE(r->aliases);
  EXPECT_EQ(*r->aliases, (std::map<std::string, std::string>{{"a", "one"}, {"b", "later"}}));

  auto null_aliases = deserialize_config(R"({"aliases": null})");
  ASSERT_TRUE(null_aliases);
  EXPECT_FALSE(null_aliases->aliases);

  auto three = deserialize_config(R"(["http://a", null, false])");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->registry_url, "http://a");
  EXPECT_EQ(three->insecure, false);
  EXPECT_FALSE(three->aliases);

  auto escaped = deserialize_config(R"({"api_token": "a\u00e9\ud83d\ude00\/\t"})");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->api_token, "a\u00e9\U0001F600/\t");
}

TEST(ConfigReader, NestingIsBounded) {
  auto nest = [](int depth) {
    return "{\"x\": " + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  EXPECT_TRUE(deserialize_config(nest(200)));
  auto deep = deserialize_config(nest(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text().find("recursion limit exceeded"), std::string::npos);
}

TEST(ConfigFile, MissingUnreadableAndBroken) {
  LocalEnv env;
  auto missing = load_config_at(env.config_file());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Config{});
  EXPECT_FALSE(std::filesystem::exists(env.home.app_config_dir()));  // loading creates nothing

  std::filesystem::create_directories(env.config_file());  // a folder of that name
  auto folder = load_config_at(env.config_file());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().outermost(), "Failed to read config at " + env.config_file().string());
  std::filesystem::remove(env.config_file());

  env.write_config("{\"api_token\": \"\xff\"}");
  auto bad_utf8 = load_config_at(env.config_file());
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().text(),
            "Failed to read config at " + env.config_file().string() + ": stream did not contain valid UTF-8");

  env.write_config("{\"insecure\": \"true\"}");
  auto broken = load_config_at(env.config_file());
  ASSERT_FALSE(broken);
  // The reader says where in the file, the outer link which file.
  ASSERT_EQ(broken.error().links().size(), 2u);
  EXPECT_EQ(broken.error().outermost(), env.config_file().string() + " does not hold a valid configuration");
  env.write_config("{,");
  auto damaged = load_config_at(env.config_file());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(),
            env.config_file().string() + " is not valid JSON: key must be a string at line 1 column 2");
}

TEST(ConfigFile, SaveIsOwnerOnlyAndRepeatable) {
  LocalEnv env;
  std::filesystem::remove_all(env.home.config_dir());  // even the parent is missing
  Config c;
  c.api_token = "secret";
  ASSERT_TRUE(save_config_at(env.config_file(), c));
  EXPECT_EQ(mode_of(env.config_file()), 0600u);
  EXPECT_EQ(mode_of(env.home.app_config_dir()), 0700u);
  std::string first = *env.config_text();
  EXPECT_EQ(first, serialize_config(c));

  // A file someone opened up is closed again on the next write; the bytes do not change.
  std::filesystem::permissions(env.config_file(), std::filesystem::perms(0644));
  ASSERT_TRUE(save_config_at(env.config_file(), c));
  EXPECT_EQ(*env.config_text(), first);
  EXPECT_EQ(mode_of(env.config_file()), 0600u);
  // Only the file and its lock: no temporary file left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(env.home.app_config_dir()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST(ConfigFile, SaveKeepsALinkALink) {
  LocalEnv env;
  std::filesystem::create_directories(env.home.app_config_dir());
  auto real = env.home.write("dotfiles/config.json", "{}");
  std::filesystem::create_symlink(real, env.config_file());
  Config c;
  c.registry_url = "http://r";
  ASSERT_TRUE(save_config_at(env.config_file(), c));
  EXPECT_TRUE(std::filesystem::is_symlink(env.config_file()));
  EXPECT_EQ(read_file(real), serialize_config(c));
}

TEST(ConfigFile, UnknownMembersGoOnTheNextSave) {
  LocalEnv env;
  env.write_config(R"({"registry_url": "http://r/", "theme": "dark", "aliases": null})");
  auto saved = update_config_at(env.config_file(), [](Config&) -> Result<void> { return ok(); });
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*env.config_text(), "{\n  \"registry_url\": \"http://r/\",\n  \"api_token\": null,\n  \"insecure\": null\n}");
}

TEST(ConfigFile, DamagedFileIsLeftAsItWas) {
  LocalEnv env;
  const std::string damaged = "{\"registry_url\": \"http://r\",";
  env.write_config(damaged);
  bool changed = false;
  auto r = update_config_at(env.config_file(), [&](Config&) -> Result<void> {
    changed = true;
    return ok();
  });
  ASSERT_FALSE(r);
  EXPECT_FALSE(changed);
  EXPECT_EQ(*env.config_text(), damaged);

  // A change that fails writes nothing either.
  env.write_config("{}");
  auto refused = update_config_at(env.config_file(), [](Config& c) -> Result<void> {
    c.api_token = "x";
    return Error(std::string("no"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(*env.config_text(), "{}");
}

TEST(ConfigFile, ConcurrentWritersLoseNothing) {
  LocalEnv env;
  constexpr int kWriters = 4, kEach = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        auto r = update_config_at(env.config_file(), [&](Config& c) -> Result<void> {
          alias_map_insert(c, "w" + std::to_string(w) + "-" + std::to_string(i), "config show");
          return ok();
        });
        if (!r) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto c = load_config_at(env.config_file());
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_TRUE(c->aliases);
  EXPECT_EQ(c->aliases->size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST(ConfigFile, PathFollowsTheRoamingFolder) {
  LocalEnv env;
  auto p = config_path(env.folders());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, env.home.config_dir() / "zorv-wiki" / "config.json");

  env.set("XDG_CONFIG_HOME", "relative/not/used");
  EXPECT_EQ(*config_path(env.folders()), env.home.path() / ".config" / "zorv-wiki" / "config.json");

  platform::KnownFolders nowhere([](const char*) { return std::optional<std::string>{}; },
                                 [] { return std::optional<std::string>{}; });
  auto none = config_path(nowhere);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Could not determine config directory");
}

}  // namespace
}  // namespace zw::test
