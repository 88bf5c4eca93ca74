/*
 * Exercises Cipher from the outside: where its key comes from, what form a sealed text has, and
 * what a failure leaves behind. A key is either made in a file on first need or read from
 * QX_CONNECTOR_ENCRYPT_KEY, so the tests about form set the variable and give a file name that
 * plays no part. Sealed text is followed through whole, appended, piecewise and streamed sealing,
 * and read back with DecryptString.
 */
#include "corvane/secrets/cipher.h"

#include <algorithm>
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
  // Neither sealing an empty text nor reading one without the "enc::" mark needs a key, so no key
  // file may appear yet.
  EXPECT_EQ(MUST(cipher.EncryptString("")), "");
  EXPECT_EQ(MUST(cipher.DecryptString("plain")), "plain");
  EXPECT_FALSE(dir.Exists("key"));

  const std::string sealed = MUST(cipher.EncryptString("secret"));
  EXPECT_THAT(sealed, StartsWith("enc::"));
  using std::filesystem::perms;
  // The comparison is exact: one more permission bit, such as read for the group, fails it.
  EXPECT_EQ(std::filesystem::status(dir.Path("key")).permissions(),
            perms::owner_read | perms::owner_write);
  // A second Cipher on the same path has only the file to go by, so this shows that the key was
  // stored and not just held in memory.
  EXPECT_EQ(MUST(Cipher(dir.Path("key")).DecryptString(sealed)), "secret");

  // GCM authenticates what it opens, so another key gives an error and not garbled text.
  EXPECT_THAT(test::ErrorText(Cipher(dir.Path("other")).DecryptString(sealed)),
              StartsWith("gcm open: "));
  // The mark alone commits DecryptString to decoding: a bad rest is an error and is not handed
  // back as plain text.
  EXPECT_THAT(test::ErrorText(cipher.DecryptString("enc::!")), StartsWith("base64 decode: "));
  EXPECT_EQ(test::ErrorText(cipher.DecryptString("enc::AAAA")), "ciphertext too short");
}

TEST(CipherTest, SealsTextGivenWholeOrInPiecesToTheSameForm) {
  // A published vector, as a stored text: 16 zero bytes under the zero key and nonce.
  const test::ScopedEnv zero("QX_CONNECTOR_ENCRYPT_KEY",
                             crypto::Base64Encode(std::string(32, '\0')));
  const Cipher cipher("unused");
  EXPECT_EQ(MUST(cipher.DecryptString(
                "enc::AAAAAAAAAAAAAAAAzqdAPU1ga24HTsXTuvOdGNDRyKeZmWvwJluYtdSKuRk=")),
            std::string(16, '\0'));

  // The length is no multiple of the piece size, so the last of four pieces holds one byte. As 31
  // is odd, the pattern runs through all 256 byte values.
  std::string text(300'001, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31);
  const auto pieces = [&](const auto& sink) {
    for (size_t at = 0; at < text.size(); at += 100'000)
      sink(std::string_view(text).substr(at, 100'000));
    return true;
  };
  // The two results are not compared with each other, because sealing the same text twice gives
  // different output, as checked below.
  for (const std::string& sealed :
       {MUST(cipher.EncryptString(text)), MUST(cipher.EncryptPieces(text.size(), pieces))}) {
    EXPECT_THAT(sealed, StartsWith("enc::"));
    EXPECT_EQ(sealed.size(), Cipher::EncryptedSize(text.size()));
    EXPECT_EQ(MUST(cipher.DecryptString(sealed)), text);
  }
  EXPECT_NE(MUST(cipher.EncryptString("x")), MUST(cipher.EncryptString("x")));

  // EncryptInto appends: the opening of the JSON text is 11 bytes long and must still stand before
  // the sealed part.
  std::string out = "{\"secret\":\"";
  EXPECT_OK(cipher.EncryptInto("s", out));
  EXPECT_EQ(MUST(cipher.DecryptString(std::string_view(out).substr(11))), "s");
  // An empty text, given or in no pieces, stays empty.
  EXPECT_EQ(MUST(cipher.EncryptString("")), "");
  EXPECT_EQ(MUST(cipher.EncryptPieces(0, [](const auto&) { return true; })), "");
  EXPECT_EQ(Cipher::EncryptedSize(0), 0U);
  // The one promised byte does arrive here, so it is the producer's false that makes the sealing
  // fail.
  EXPECT_FALSE(cipher.EncryptPieces(1, [](const auto& sink) { return sink("x") && false; }));
}

// A long text sealed into a sink is handed on in pieces of bounded length, which together are the
// sealed text; a sink that refuses stops the sealing with its error.
TEST(CipherTest, SealsALongTextIntoASinkAPieceAtATime) {
  const test::ScopedEnv key("QX_CONNECTOR_ENCRYPT_KEY", crypto::Base64Encode(std::string(32, 'k')));
  const Cipher cipher("unused");
  const std::string text(3'000'001, 'z');
  std::string sealed;
  size_t longest = 0;
  int pieces = 0;
  EXPECT_OK(cipher.EncryptTo(text, [&](std::string_view piece) -> Result<void> {
    sealed += piece;
    longest = std::max(longest, piece.size());
    ++pieces;
    return {};
  }));
  EXPECT_EQ(sealed.size(), Cipher::EncryptedSize(text.size()));
  EXPECT_EQ(MUST(cipher.DecryptString(sealed)), text);
  EXPECT_LT(longest, size_t{1} << 20);
  // Base64 makes more than 4,000,000 characters of this text, which pieces below 1,048,576 cannot
  // carry in three.
  EXPECT_GT(pieces, 3);

  pieces = 0;
  EXPECT_THAT(test::ErrorText(cipher.EncryptTo(text,
                                               [&](std::string_view) -> Result<void> {
                                                 if (++pieces == 2) return Errorf("disk full");
                                                 return {};
                                               })),
              StartsWith("disk full"));
  // The count stays at the refused piece, so the sink was not called again after its error.
  EXPECT_EQ(pieces, 2);
  EXPECT_OK(cipher.EncryptTo("", [](std::string_view) -> Result<void> {
    return Errorf("nothing is handed on for an empty text");
  }));
}

TEST(CipherTest, LeavesADamagedKeyFileAloneAndPrefersTheEnvironment) {
  const test::TempDir dir;
  const std::string key_file = dir.Write("key", "damaged");
  // A key file that cannot be used is an error and is not replaced, since a new key would leave
  // texts sealed under the old one unreadable.
  EXPECT_FALSE(Cipher(key_file).EncryptString("secret"));
  std::string out = "head";
  EXPECT_FALSE(Cipher(key_file).EncryptInto("secret", out));
  EXPECT_EQ(out, "head");
  EXPECT_EQ(dir.Read("key"), "damaged");

  const test::ScopedEnv key("QX_CONNECTOR_ENCRYPT_KEY", crypto::Base64Encode(std::string(32, 'k')));
  EXPECT_OK(Cipher(key_file).EncryptString("secret"));
}

}  // namespace
}  // namespace loom::corvane::secrets
