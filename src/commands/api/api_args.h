#pragma once
// The `api` command line: a method, a path and an optional body.
#include <optional>
#include <string>

namespace zw::api {

struct Api {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  bool operator==(const Api&) const = default;
};

}  // namespace zw::api

namespace zw::cli {
using api::Api;  // the name the root's record takes it by
}  // namespace zw::cli
