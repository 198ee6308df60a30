#pragma once
// What a write (a repository push, a package publish) does about the page's model build: the
// page's models before the write, and which of the write's files the registry generates.
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "client/api_client.h"
#include "commands/common/model_build/records.h"
#include "support/json.h"

namespace zw::model {

struct PageModelsReply {
  ModelsReply body;
};
struct PageModelsNoRoute {};
struct PageModelsUnreadable {};
using PageModels = std::variant<PageModelsReply, PageModelsNoRoute, PageModelsUnreadable>;

// GET /api/pages/{encoded_ref}/models, without a time limit; never fails.
PageModels get_page_models(const ApiClient& client, std::string_view encoded_ref);

// The generated paths a write must not send: only when the policy refuses them for this page.
std::vector<std::string> refused_generated_paths(const ModelsReply& reply);
// The paths the registry builds for the page (sorted, no duplicates), whatever the policy says.
std::set<std::string> registry_generated_paths(const ModelsReply& reply);

struct GeneratedPaths {
  std::vector<std::string> skipped;           // refused and not named: left out
  std::vector<std::string> named_generated;   // refused but named in --files: sent
  std::vector<std::string> model_paths_sent;  // sent over a path the registry builds a model at
};

template <class Entry>
struct GeneratedSplit {
  std::vector<Entry> sent;  // in the write's order
  GeneratedPaths paths;
};

// Splits the write's entries by their repository path (compared byte for byte).
template <class Entry, class PathOf>
GeneratedSplit<Entry> split_generated_files(const std::vector<Entry>& entries, PathOf path_of,
                                            const std::set<std::string>& named, const std::set<std::string>& refused,
                                            const std::set<std::string>& generated) {
  GeneratedSplit<Entry> split;
  for (const Entry& entry : entries) {
    const std::string path(path_of(entry));
    if (refused.contains(path)) {
      if (named.contains(path)) {
        split.paths.named_generated.push_back(path);
        split.sent.push_back(entry);
      } else {
        split.paths.skipped.push_back(path);
      }
      continue;
    }
    if (generated.contains(path)) split.paths.model_paths_sent.push_back(path);
    split.sent.push_back(entry);
  }
  return split;
}

}  // namespace zw::model
