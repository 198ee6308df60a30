#pragma once
// Shared pieces of the model build tests: the client, fake clock and memory standard error of the
// command-helper tests, and a few JSON builders.
#include <string>

#include "support/json_util.h"
#include "support/helper_test_client.h"

namespace zw::test {

inline Json j(const std::string& text) {
  auto parsed = json::parse(text);
  return parsed ? *parsed : Json();
}

// The keys of an object in order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// A port on 127.0.0.1 that refuses connections for as long as the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zw::test
