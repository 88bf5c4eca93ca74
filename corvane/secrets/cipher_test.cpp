#include "corvane/secrets/cipher.h"

#include <filesystem>

#include "base/crypto/encoding.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::secrets {
namespace {

using testing::StartsWith;

TEST(CipherTest, CreatesAPrivateKeyOnFirstUseAndKeepsIt) {
  const test::TempDir dir;
  const Cipher cipher(dir.Path("key"));
  EXPECT_EQ(MUST(cipher.EncryptString("")), "");
  EXPECT_EQ(MUST(cipher.DecryptString("plain")), "plain");
  EXPECT_FALSE(dir.Exists("key"));

  const std::string sealed = MUST(cipher.EncryptString("secret"));
  EXPECT_THAT(sealed, StartsWith("enc::"));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(dir.Path("key")).permissions(),
            perms::owner_read | perms::owner_write);
  EXPECT_EQ(MUST(Cipher(dir.Path("key")).DecryptString(sealed)), "secret");

  EXPECT_THAT(test::ErrorText(Cipher(dir.Path("other")).DecryptString(sealed)),
              StartsWith("gcm open: "));
  EXPECT_THAT(test::ErrorText(cipher.DecryptString("enc::!")), StartsWith("base64 decode: "));
  EXPECT_EQ(test::ErrorText(cipher.DecryptString("enc::AAAA")), "ciphertext too short");
}

TEST(CipherTest, SealsATakenTextAsAGivenOne) {
  const test::TempDir dir;
  const Cipher cipher(dir.Path("key"));
  const std::string text(100'000, 'p');
  const std::string sealed = MUST(cipher.EncryptTaken(text));
  EXPECT_THAT(sealed, StartsWith("enc::"));
  EXPECT_EQ(sealed.size(), MUST(cipher.EncryptString(text)).size());
  EXPECT_EQ(MUST(cipher.DecryptString(sealed)), text);
  EXPECT_EQ(MUST(cipher.EncryptTaken("")), "");
}

TEST(CipherTest, LeavesADamagedKeyFileAloneAndPrefersTheEnvironment) {
  const test::TempDir dir;
  const std::string key_file = dir.Write("key", "damaged");
  EXPECT_FALSE(Cipher(key_file).EncryptString("secret"));
  EXPECT_EQ(dir.Read("key"), "damaged");

  const test::ScopedEnv key("QX_CONNECTOR_ENCRYPT_KEY", crypto::Base64Encode(std::string(32, 'k')));
  EXPECT_OK(Cipher(key_file).EncryptString("secret"));
}

}  // namespace
}  // namespace loom::corvane::secrets
