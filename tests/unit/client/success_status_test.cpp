#include <gtest/gtest.h>

#include "client/api_client.h"

namespace zw {
namespace {

// Every command decides success through this one test: its edges must not move.
TEST(SuccessStatus, OnlyTwoHundredsCount) {
  struct Case {
    std::uint16_t status;
    bool success;
  };
  const Case cases[] = {{0, false},   {100, false}, {199, false}, {200, true},  {201, true},
                        {204, true},  {299, true},  {300, false}, {302, false}, {404, false},
                        {500, false}, {65535, false}};
  for (const Case& c : cases) EXPECT_EQ(is_2xx(c.status), c.success) << c.status;
}

}  // namespace
}  // namespace zw
