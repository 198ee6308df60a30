/*
 * Asks the server for a page's models and works out which file paths the registry generates. The
 * fetch folds each outcome into one of three variant cases. The two path functions then read the
 * reply body, one for paths a write must leave out and one for all generated paths.
 */
#include "commands/common/model_build/model_step.h"

#include <fmt/core.h>

#include "commands/common/model_build/readers.h"
#include "support/json_util.h"

namespace zw::model {

namespace {

// The string "true" or the number 1 does not count.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::vector<std::string> policy_generated_paths(const ModelsReply& reply) {
  std::vector<std::string> paths;
  const Json* list = json::at_pointer(reply, "/policy/generatedPaths");
  if (list == nullptr || !list->is_array()) return paths;
  for (const Json& p : *list)
    if (p.is_string()) paths.push_back(p.get<std::string>());
  return paths;
}

}  // namespace

PageModels get_page_models(const ApiClient& client, std::string_view encoded_ref) {
  Result<JsonReply> reply = client.request("GET", fmt::format("/api/pages/{}/models", encoded_ref));
  // No reply at all ends up in the same case as an unexpected status.
  if (!reply) return PageModelsUnreadable{};
  if (reply->status >= 200 && reply->status <= 299) return PageModelsReply{std::move(reply->body)};
  if (is_registry_off(reply->status, reply->body)) return PageModelsNoRoute{};
  return PageModelsUnreadable{};
}

std::vector<std::string> refused_generated_paths(const ModelsReply& reply) {
  // Both flags must be true; if either is missing, nothing is refused.
  if (!is_true(json::at_pointer(reply, "/policy/refuseMoleculeModels")) ||
      !is_true(json::at_pointer(reply, "/policy/buildsThisPage")))
    return {};
  return policy_generated_paths(reply);
}

// Joins the models of origin "pipeline" with the policy's paths; the set merges a path found in
// both.
std::set<std::string> registry_generated_paths(const ModelsReply& reply) {
  std::set<std::string> paths;
  if (const Json* models = json::at_pointer(reply, "/models"); models != nullptr && models->is_array())
    for (const Json& m : *models)
      if (get_str_field(m, "origin") == "pipeline")
        if (auto path = get_str_field(m, "path")) paths.insert(*path);
  for (std::string& p : policy_generated_paths(reply)) paths.insert(std::move(p));
  return paths;
}

}  // namespace zw::model
