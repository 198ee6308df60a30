#pragma once
// The configuration record stored as config.json.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zw {

struct Config {
  std::optional<std::string> registry_url;
  std::optional<std::string> api_token;
  std::optional<bool> insecure;  // only an explicit true turns insecure mode on
  std::vector<std::pair<std::string, std::string>> aliases;  // name -> expansion, file order
};

}  // namespace zw
