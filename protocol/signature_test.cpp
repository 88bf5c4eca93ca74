#include "protocol/signature.h"

#include <gtest/gtest.h>

namespace loom::protocol {
namespace {

TEST(SignatureTest, MatchesThePeersVectors) {
  http::Headers headers{{"X-Project-ID", "1"}, {"X-User-ID", "42"}, {"X-Company-ID", "7"}};
  SignV1(headers, "dev-secret", 1700000000000, R"({"a":1})");
  EXPECT_EQ(headers.Get("X-Timestamp"), "1700000000000");
  EXPECT_EQ(headers.Get("X-Signature"),
            "214709bff5d1189bcae9a7fa8a46d506641ec9ce62b86f38c6ea9cd169bc3337");
  SignV2(headers, "dev-secret", 1700000000000, R"({"a":1})");
  EXPECT_EQ(headers.Get("X-Signature"),
            "47f3ab31a923faf8e617b4174b62e00da23cd05466369da0ef21cf7bb8276897");
}

TEST(SignatureTest, SignsAnUploadAsEmpty) {
  http::Headers headers{{"Content-Type", "multipart/form-data; boundary=x"}};
  SignV1(headers, "secret", 1, "--x--");
  EXPECT_EQ(headers.Get("X-Signature"), ComputeSignature("secret", "1", ""));
}

TEST(SignatureTest, KnowsABodyThatOpensAsAnIdentity) {
  for (const std::string_view body :
       {"user=0;channel=anon;admin=0;pid=1\n{}",
        "user=42;channel=human;admin=1;pid=p-1;company=7\n", "user=x;channel="}) {
    EXPECT_TRUE(OpensWithIdentityLine(body)) << body;
  }
  for (const std::string_view body :
       {"", R"({"user":"x;channel=y"})", "user=1\n;channel=human", " user=1;channel=human"}) {
    EXPECT_FALSE(OpensWithIdentityLine(body)) << body;
  }
}

TEST(IdentityTest, NormalisesTheHeaders) {
  const std::pair<http::Headers, std::string> cases[] = {
      {{{"X-User-ID", " u0042"}, {"X-Platform-Admin", "1"}, {"X-Company-ID", "007"}},
       "user=42;channel=human;admin=1;pid=p-1;company=7"},
      {{{"X-User-ID", "42"}, {"X-Platform-Admin", "true"}, {"X-Company-ID", "0"}},
       "user=42;channel=human;admin=0;pid=p-1"},
      {{{"X-User-ID", "-1"}, {"X-Platform-Admin", "1"}, {"X-Machine-Channel", "runtime"}},
       "user=0;channel=machine;admin=0;pid=p-1"},
      {{{"X-Machine-Channel", " "}, {"X-Company-ID", "abc"}},
       "user=0;channel=anon;admin=0;pid=p-1"},
  };
  for (auto [headers, segment] : cases) {
    headers.Set("X-Project-ID", " p-1 ");
    EXPECT_EQ(Identity::FromHeaders(headers).Segment(), segment);
  }
}

}  // namespace
}  // namespace loom::protocol
