// The text encodings at their edges.
#include "base/codec.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Standard base64 refuses missing or extra padding, whitespace, '-' and non-zero leftover bits
// ("YR=="). The URL alphabet accepts padding or none but refuses '+' and '/'.
TEST(Codec, StandardBase64IsStrictAndBase32IsLenient) {
  EXPECT_EQ(decode_base64("YQ=="), Bytes{'a'});
  EXPECT_EQ(decode_base64(""), Bytes{});
  for (const char* bad : {"YR==", "YQ=", "YQ", "Y Q==", "YQ==\n", "=YQ=", "YQ=a", "YW-="}) {
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(decode_base64url("-_8"), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(decode_base64url("-_8="), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(decode_base64url("+/8"), std::nullopt);

  unsigned char out[4] = {};
  // Base32 skips '-', spaces and '=', and returns the full decoded length even when that exceeds
  // the output span.
  EXPECT_EQ(read_base32("MFRG-GZA = ", out), 4u);  // "abcd", with skipped characters
  EXPECT_EQ(std::string(out, out + 4), "abcd");
  EXPECT_EQ(read_base32("MFRGGZA", std::span(out, 2)), 4u) << "counted beyond the space";
}

}  // namespace
}  // namespace ostrel
