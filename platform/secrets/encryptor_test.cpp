/*
 * Covers the round trip, the stored size, a wrong key, and empty, short and unencrypted input.
 */
#include "platform/secrets/encryptor.h"

#include "testing/basics/assertions.h"

namespace loom::platform::secrets {
namespace {

TEST(Encryptor, OnlyTheSameSecretOpensWhatItSealed) {
  const Encryptor encryptor = MUST(Encryptor::New("one"));
  const std::string secret(64, 'a');
  const std::string stored = MUST(encryptor.Encrypt(secret));
  // 12 bytes of nonce, 64 of text and 16 of tag are 92, hence 31 Base64 groups of four.
  EXPECT_EQ(stored.size(), 124);
  // A fresh nonce makes each result differ.
  EXPECT_NE(stored, MUST(encryptor.Encrypt(secret)));
  EXPECT_EQ(MUST(encryptor.Decrypt(stored)), secret);
  EXPECT_FALSE(MUST(Encryptor::New("other")).Decrypt(stored));

  EXPECT_EQ(MUST(encryptor.Encrypt("")), "");
  EXPECT_EQ(test::ErrorText(encryptor.Decrypt("MTIzNDU2Nzg=")), "密文长度不足");
  EXPECT_EQ(encryptor.DecryptSecret("in the clear"), "in the clear");
  EXPECT_FALSE(Encryptor::New(""));
}

}  // namespace
}  // namespace loom::platform::secrets
