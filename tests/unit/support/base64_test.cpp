/*
 * Pins the encoder to known texts and the strict decoder to canonical input, then checks that
 * encoded bytes decode to themselves.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(base64_decode_strict("").value(), "");
  EXPECT_EQ(base64_decode_strict("Zm9vYmFy").value(), "foobar");
  EXPECT_EQ(base64_decode_strict("Zm9vYg==").value(), "foob");
  EXPECT_EQ(base64_decode_strict("Zm9vYmE=").value(), "fooba");
  // In "Zm9vYh==" the h is 33, binary 100001. Its low four bits belong to no byte and must be
  // zero, as in g, which is 32.
  for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm9vYmF=", "Zm=vYg==", "Zm9vYg==Zm9v",
                          "Zm9v\nYmFy", "Zm9vYmF-", "===="})
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
}

TEST(Base64, EncodingRoundTripsEveryTailLength) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves remainder 1 modulo 3, so the lengths 0, 37, 74 run through each padding case.
  for (std::size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(base64_decode_strict(base64_encode(all.substr(0, n))).value(), all.substr(0, n));
}

}  // namespace
}  // namespace zw
