/*
 * Reduces a hint list to its codes, keeping order and repeats, so tests can compare it with a
 * plain list.
 */
#pragma once
#include <string>
#include <vector>

#include "support/hint.h"

namespace zw::hints::test {

inline std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

using Codes = std::vector<std::string>;

}  // namespace zw::hints::test
