// The system's randomness and HMAC-SHA-256 (the kernel and GLib on Linux,
// CNG on Windows), which sign and check the files shared with other
// computers: RFC 4231's vectors, a long key, and random bytes that differ.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"

namespace orvanta::testing {
namespace {

TEST(PlatformCrypto, HmacSha256MatchesTheStandardsVectors) {
  struct Vector {
    std::string key, message, hex;
  };
  const std::vector<Vector> vectors = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the hash's block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& v : vectors) EXPECT_EQ(platform::hmac_sha256_hex(v.key, v.message), v.hex);
}

TEST(PlatformCrypto, RandomBytesHaveTheLengthAskedAndDiffer) {
  const std::string a = platform::random_bytes(32), b = platform::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::random_bytes(0).empty());
  EXPECT_FALSE(platform::computer_name().empty());
}

}  // namespace
}  // namespace orvanta::testing
