#pragma once
// The configuration record stored as config.json.
#include <map>
#include <optional>
#include <string>

namespace zw {

struct Config {
  std::optional<std::string> registry_url;
  std::optional<std::string> api_token;
  std::optional<bool> insecure;  // only an explicit true turns insecure mode on
  // Ordered by name bytes; absent (never defined) differs from present but empty.
  std::optional<std::map<std::string, std::string>> aliases;
};

}  // namespace zw
