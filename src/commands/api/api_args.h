#pragma once
// The `api` command line: a method, a path and an optional body.
#include <optional>
#include <string>

namespace zw::cli {

struct Api {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  bool operator==(const Api&) const = default;
};

}  // namespace zw::cli
