// `config`: what each subcommand prints and stores, and its grammar.
#include <gtest/gtest.h>

#include "commands/config/config_command.h"
#include "config/config.h"
#include "grammar_util.h"
#include "support/json_util.h"
#include "support/local_command_env.h"

namespace zw::test {
namespace {

using namespace zw::config_cmd;

// Checks what the config subcommands print and store, how the environment and the file combine,
// and which words the grammar accepts. Each command test passes a command struct and the sources
// of a LocalEnv to run_config_command, then compares the captured output with the file on disk.
// The file and the variables last for the whole test, so a later show reports what an earlier
// setter stored. The grammar tests stop at the command struct and run nothing. Text that does not
// parse as JSON is a recorded failure and an empty value.
Json envelope(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

TEST(ConfigCommand, ShowWithoutAFileCreatesNothing) {
  LocalEnv env;
  // The source is reported by the variable's name, while the value stays out of the expected
  // envelope.
  env.set("ZORV_WIKI_TOKEN", "from-env");
  auto cap = env.capture();
  ASSERT_TRUE(run_config_command(Show{}, env.sources(), cap->printer));
  EXPECT_EQ(envelope(cap->out.text),
            Json::parse(R"({"status":"ok","data":{"registry":"https://zorv.wiki","token_present":true,)"
                        R"("token_source":"env:ZORV_WIKI_TOKEN","insecure_tls":false,"config_path":")" +
                        env.config_file().string() + "\"}}"));
  // Show only reads: neither the file nor its folder may appear, although the path is printed.
  EXPECT_FALSE(std::filesystem::exists(env.home.app_config_dir()));
}

TEST(ConfigCommand, SetRegistryStoresAsTypedAndReportsResolved) {
  LocalEnv env;
  auto cap = env.capture(false);
  // The address is stored with its trailing slash; the report shows it as it will be used, without
  // the slash. The hint repeats the typed form.
  ASSERT_TRUE(run_config_command(SetRegistry{"http://127.0.0.1:9/"}, env.sources(), cap->printer));
  EXPECT_EQ(*env.config_text(),
            "{\n  \"registry_url\": \"http://127.0.0.1:9/\",\n  \"api_token\": null,\n  \"insecure\": null\n}");
  EXPECT_EQ(mode_of(env.config_file()), 0600u);
  // Human mode: the data on standard output, the hint on standard error.
  EXPECT_EQ(cap->out.text, "{\n  \"registry\": \"http://127.0.0.1:9\"\n}\n");
  EXPECT_EQ(cap->err.text, "hint [CONFIG_SAVED]: registry set to http://127.0.0.1:9/\n");

  auto show = env.capture();
  ASSERT_TRUE(run_config_command(Show{}, env.sources(), show->printer));
  EXPECT_EQ(envelope(show->out.text)["data"]["registry"], "http://127.0.0.1:9");

  // An environment address wins over the file, also in the setter's own report.
  env.set("ZORV_WIKI_REGISTRY", "https://env.example/");
  auto again = env.capture();
  // The setter still saves its value. The data shows the address in force, from the environment,
  // while the hint shows what was saved, so the two differ here.
  ASSERT_TRUE(run_config_command(SetRegistry{"http://other"}, env.sources(), again->printer));
  Json e = envelope(again->out.text);
  EXPECT_EQ(e["data"], Json::parse(R"({"registry":"https://env.example"})"));
  EXPECT_EQ(e["hints"], Json::parse(R"([{"level":"info","code":"CONFIG_SAVED","message":"registry set to http://other"}])"));
  EXPECT_EQ(load_config_at(env.config_file())->registry_url, "http://other");
}

TEST(ConfigCommand, SettersChangeOnlyTheirField) {
  LocalEnv env;
  // Holds values in the other fields, so a setter that wrote a fresh config instead of changing
  // the loaded one would lose them.
  env.write_config(R"({"registry_url": "http://r", "aliases": {"x": "pkg list"}, "insecure": true})");
  auto cap = env.capture();
  ASSERT_TRUE(run_config_command(SetToken{""}, env.sources(), cap->printer));
  // The setter reports the save itself, so it says a token is present even for an empty one; show,
  // below, judges the stored value.
  EXPECT_EQ(envelope(cap->out.text),
            Json::parse(R"({"status":"ok","data":{"token_present":true,"token_source":"config"},)"
                        R"("hints":[{"level":"info","code":"CONFIG_SAVED","message":"token saved to config"}]})"));
  auto stored = load_config_at(env.config_file());
  ASSERT_TRUE(stored);
  // An empty string is stored as a value, which is different from an unset field.
  EXPECT_EQ(stored->api_token, "");
  EXPECT_EQ(stored->registry_url, "http://r");
  EXPECT_EQ(stored->insecure, true);
  EXPECT_EQ(stored->aliases->at("x"), "pkg list");

  // A blank stored token does not count as a token.
  auto show = env.capture();
  ASSERT_TRUE(run_config_command(Show{}, env.sources(), show->printer));
  Json data = envelope(show->out.text)["data"];
  EXPECT_EQ(data["token_present"], false);
  EXPECT_EQ(data["token_source"], "none");
  EXPECT_EQ(data["insecure_tls"], true);

  auto off = env.capture();
  ASSERT_TRUE(run_config_command(SetInsecure{false}, env.sources(), off->printer));
  EXPECT_EQ(envelope(off->out.text)["data"], Json::parse(R"({"insecure_tls":false})"));
  EXPECT_EQ(envelope(off->out.text)["hints"][0]["message"], "insecure TLS set to false");
  // False is written out as a value and does not turn the field back to null.
  EXPECT_NE(env.config_text()->find("\"insecure\": false"), std::string::npos);
}

TEST(ConfigCommand, TheTokenIsNeverPrinted) {
  LocalEnv env;
  // Human and JSON output are both checked, on both streams, for the setter and for show.
  for (bool json : {true, false}) {
    auto cap = env.capture(json);
    ASSERT_TRUE(run_config_command(SetToken{"s3cr3t-value"}, env.sources(), cap->printer));
    auto show = env.capture(json);
    ASSERT_TRUE(run_config_command(Show{}, env.sources(), show->printer));
    for (const std::string* text : {&cap->out.text, &cap->err.text, &show->out.text, &show->err.text})
      EXPECT_EQ(text->find("s3cr3t"), std::string::npos) << *text;
  }
}

TEST(ConfigCommand, DamagedFileStopsShowAndSettersButNotPath) {
  LocalEnv env;
  // The flag is a string here. It is not converted to a boolean, so loading fails.
  const std::string damaged = "{\"insecure\": \"true\"}";
  env.write_config(damaged);
  // The setters fail as well because they load the file before changing it. Saving anyway would
  // replace the user's damaged file, so its text must stay the same.
  for (const ConfigCommand& cmd : {ConfigCommand{Show{}}, ConfigCommand{SetRegistry{"http://x"}},
                                   ConfigCommand{SetToken{"t"}}, ConfigCommand{SetInsecure{true}}}) {
    auto cap = env.capture();
    auto r = run_config_command(cmd, env.sources(), cap->printer);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("invalid type: string for `insecure`, expected a boolean"), std::string::npos);
    // The error is returned to the caller; nothing is printed before it.
    EXPECT_EQ(cap->out.text, "");
    EXPECT_EQ(*env.config_text(), damaged);
  }
  auto path = env.capture();
  // The path comes from the folders alone, so it can still be printed to help find the damaged
  // file.
  ASSERT_TRUE(run_config_command(Path{}, env.sources(), path->printer));
  EXPECT_EQ(envelope(path->out.text)["data"], Json({{"config_path", env.config_file().string()}}));
}

TEST(ConfigCommand, WithoutAConfigFolder) {
  LocalEnv env;
  // Both variables must go, since either one is enough to place the config folder. Even path fails
  // then, as there is nothing to print.
  env.unset("HOME");
  env.unset("XDG_CONFIG_HOME");
  for (const ConfigCommand& cmd : {ConfigCommand{Path{}}, ConfigCommand{Show{}}, ConfigCommand{SetToken{"t"}}}) {
    auto cap = env.capture();
    auto r = run_config_command(cmd, env.sources(), cap->printer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Could not determine config directory");
  }
}

TEST(ConfigGrammar, SubcommandsAndValues) {
  struct Case {
    std::vector<std::string> words;
    ConfigCommand expected;
  };
  // Values reach the command as typed: the trailing blank of the address is kept and an empty
  // token is accepted. The words true and false become a boolean.
  const std::vector<Case> cases = {
      {{"show"}, Show{}},
      {{"path"}, Path{}},
      {{"set-registry", "http://a/ "}, SetRegistry{"http://a/ "}},
      {{"set-token", ""}, SetToken{""}},
      {{"set-insecure", "true"}, SetInsecure{true}},
      {{"set-insecure", "false"}, SetInsecure{false}},
  };
  for (const auto& c : cases) {
    GrammarRun run = parse_with("config", build_config_command, c.words);
    // Null when parsing ended in an exit; stopping here avoids dereferencing it and shows the exit
    // text.
    ASSERT_NE(run.command_level(), nullptr) << c.words[0] << ": " << (run.exit() ? run.exit()->text : "");
    auto read = read_config_command(*run.command_level());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.words[0];
  }
}

// Wrong or missing values are turned down by the grammar, before any command exists to run.
TEST(ConfigGrammar, Refusals) {
  // Only the exact lower-case words count, so "TRUE" and "1" are refused like "yes", and the text
  // lists the accepted values.
  for (const char* word : {"yes", "TRUE", "1"}) {
    GrammarRun run = parse_with("config", build_config_command, {"set-insecure", word});
    ASSERT_NE(run.exit(), nullptr) << word;
    EXPECT_EQ(run.exit()->status, 2);
    EXPECT_NE(run.exit()->text.find("[possible values: true, false]"), std::string::npos) << run.exit()->text;
  }
  GrammarRun missing = parse_with("config", build_config_command, {"set-registry"});
  ASSERT_NE(missing.exit(), nullptr);
  EXPECT_NE(missing.exit()->text.find("<URL>"), std::string::npos) << missing.exit()->text;

  // With no subcommand the text lists the available ones, yet the status is 2, as for other usage
  // errors.
  GrammarRun bare = parse_with("config", build_config_command, {});
  ASSERT_NE(bare.exit(), nullptr);
  EXPECT_EQ(bare.exit()->status, 2);
  EXPECT_NE(bare.exit()->text.find("set-insecure"), std::string::npos) << "bare config shows its help";
}

}  // namespace
}  // namespace zw::test
