// The model step's pure parts: which generated paths a write leaves out.
#include <gtest/gtest.h>

#include "commands/common/model_build/model_step.h"

namespace zw::model {
namespace {

TEST(ModelStep, RefusedPathsNeedBothPolicyFlags) {
  // With both flags true, the number in the list is skipped and the reply's order is kept, b
  // before a. The second reply lacks buildsThisPage, so its path is not refused. A policy that is
  // not an object gives an empty list.
  const Json both = Json::parse(R"({"policy":{"refuseMoleculeModels":true,"buildsThisPage":true,
    "generatedPaths":["b.glb",3,"a.glb"]}})");
  EXPECT_EQ(refused_generated_paths(both), (std::vector<std::string>{"b.glb", "a.glb"}));
  const Json one = Json::parse(R"({"policy":{"refuseMoleculeModels":true,"generatedPaths":["b.glb"]}})");
  EXPECT_TRUE(refused_generated_paths(one).empty());
  EXPECT_TRUE(refused_generated_paths(Json::parse(R"({"policy":"x"})")).empty());
}

TEST(ModelStep, RegistryPathsAreSortedWithoutDuplicates) {
  // The result joins the policy's list with the models whose origin is "pipeline". m.glb is in
  // both and appears once, the uploaded u.glb is left out, and the pipeline entry without a path
  // is skipped.
  const Json reply = Json::parse(R"({"policy":{"generatedPaths":["z.glb","m.glb"]},
    "models":[{"path":"m.glb","origin":"pipeline"},{"path":"u.glb","origin":"upload"},{"origin":"pipeline"}]})");
  EXPECT_EQ(registry_generated_paths(reply), (std::set<std::string>{"m.glb", "z.glb"}));
}

TEST(ModelStep, SplitKeepsOrderAndSendsNamedRefusedFiles) {
  struct Entry {
    std::string path;
    int n;
  };
  const std::vector<Entry> entries = {{"a.glb", 1}, {"b.glb", 2}, {"c.glb", 3}, {"d.txt", 4}, {"A.glb", 5}};
  // a.glb is refused and was not named, so it is skipped. b.glb is refused too, but being named it
  // is sent and recorded. c.glb is sent and listed as a model path. A.glb differs from a.glb in
  // case, so it is sent.
  auto split = split_generated_files(entries, [](const Entry& e) { return e.path; }, {"b.glb"}, {"a.glb", "b.glb"},
                                     {"c.glb"});
  std::vector<int> sent;
  for (const Entry& e : split.sent) sent.push_back(e.n);
  EXPECT_EQ(sent, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(split.paths.skipped, std::vector<std::string>{"a.glb"});
  EXPECT_EQ(split.paths.named_generated, std::vector<std::string>{"b.glb"});
  EXPECT_EQ(split.paths.model_paths_sent, std::vector<std::string>{"c.glb"});
}

}  // namespace
}  // namespace zw::model
