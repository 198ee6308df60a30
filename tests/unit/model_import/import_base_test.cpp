// Where `model import` sends its request, and when it refuses to.
#include <gtest/gtest.h>

#include <map>

#include "commands/model/model_import.h"

namespace zw::model {
namespace {

// The map is captured by value, so the returned callable stays usable after the argument is gone.
// A name absent from the map reads as nullopt, which is not the same as a name set to blank text.
env::Lookup lookup(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

constexpr const char* kDefault = "https://kestane.zorv.wiki";

TEST(ImportBase, VariablesAreReadInTurn) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;
  };
  const Case cases[] = {
      {{}, kDefault},
      {{{"ZORV_KESTANE_IMPORT_URL", " https://k.example.com// "}}, "https://k.example.com"},
      {{{"ZORV_KESTANE_IMPORT_URL", "https://kestane.zorv.wiki/"}}, kDefault},
      {{{"ZORV_KESTANE_IMPORT_URL", " // "}, {"ZORV_KESTANE_URL", "https://k.example.com/"}}, "https://k.example.com"},
      {{{"ZORV_KESTANE_IMPORT_URL", "\xff"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "  "}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://localhost:3000"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://127.0.0.1:3000"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://[::1]:3000"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://10.1.2.3"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://172.20.0.5"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://192.168.1.9"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://169.254.0.1"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://box.local"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://app.localhost"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://host.docker.internal:8080"}}, kDefault},
      {{{"ZORV_KESTANE_URL", "http://172.32.0.1"}}, "http://172.32.0.1"},
      {{{"ZORV_KESTANE_URL", "http://11.0.0.1"}}, "http://11.0.0.1"},
      {{{"ZORV_KESTANE_URL", "https://k.example.com"}}, "https://k.example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_service_base_url(lookup(c.vars)), c.want);
}

TEST(ImportBase, OnlyThePublicWikiPassesWithTheDefaultBase) {
  // The host is compared without regard to case or a closing slash, and text that is no URL counts
  // as another wiki. With the flag true, even a loopback wiki passes.
  EXPECT_FALSE(is_other_wiki("https://zorv.wiki", false));
  EXPECT_FALSE(is_other_wiki("https://ZORV.wiki/", false));
  EXPECT_TRUE(is_other_wiki("http://127.0.0.1:8080", false));
  EXPECT_TRUE(is_other_wiki("not a url", false));
  EXPECT_FALSE(is_other_wiki("http://127.0.0.1:8080", true));
}

TEST(ImportBase, LocalHosts) {
  for (const char* host : {"127.0.0.1", "10.0.0.1", "::1", "localhost", "a.local", "x.localhost", "172.31.255.255",
                           "host.containers.internal", "host.lima.internal"})
    EXPECT_TRUE(is_local_host(host)) << host;
  for (const char* host : {"", "172.15.0.1", "1.2.3", "10.0.0.1.5", "local", "localhost.example", "kestane.zorv.wiki"})
    EXPECT_FALSE(is_local_host(host)) << host;
}

}  // namespace
}  // namespace zw::model
