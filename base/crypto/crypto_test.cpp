/*
 * Checks the crypto helpers against fixed vectors, by round trips and with input that they must
 * refuse. The fixed vectors pin the exact bytes, which a round trip alone would not, since two
 * matching mistakes cancel out. Random output is checked by shape and by not repeating. The tests
 * share no state and can run in any order.
 */
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto/aes.h"
#include "base/crypto/bcrypt.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/crypto/random.h"

namespace loom::crypto {
namespace {

std::string FromHex(std::string_view text) { return HexDecode(text).value(); }

TEST(DigestTest, MatchesPublishedVectors) {
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Two updates have to give the digest of "abc" in one piece.
  EXPECT_EQ(HexEncode(Hasher(Algorithm::kSha256).Update("a").Update("bc").Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(HmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(HmacSha256Hex({}, {}),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // The parts are joined with nothing between them, and an empty part adds nothing.
  EXPECT_EQ(HmacSha256Hex("key", {"1700000000", "\n", "", "\n", "{}"}),
            HmacSha256Hex("key", "1700000000\n\n{}"));
}

TEST(EncodingTest, RoundTripsEveryPaddingLength) {
  // Lengths 0 to 3 cover each amount of padding. The last case encodes to the two characters in
  // which the URL alphabet differs.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff\xfe", "+//+"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    // A newline at the end is tolerated when decoding.
    EXPECT_EQ(Base64Decode(text + "\n").value(), bytes);
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)).value(), bytes);
  }
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
}

TEST(EncodingTest, WritesTheTextOfPiecesAsOfTheWhole) {
  const std::string bytes = "\xfb\xff\xfe\x00\x01\x7f\x80";
  for (size_t size = 0; size <= bytes.size(); ++size) {
    const std::string_view whole = std::string_view(bytes).substr(0, size);
    EXPECT_EQ(Base64EncodedSize(size), Base64Encode(whole).size());
    // A cut at either end makes one piece empty; others can split a group of three bytes, which
    // the writer has to carry over to the next piece.
    for (size_t cut = 0; cut <= size; ++cut) {
      std::string text = "enc::";
      Base64Writer writer(text);
      writer.Add(whole.substr(0, cut));
      writer.Add(whole.substr(cut));
      writer.Finish();
      EXPECT_EQ(text, "enc::" + Base64Encode(whole)) << size << " cut at " << cut;
    }
  }
}

TEST(EncodingTest, RefusesMalformedText) {
  // In turn: padding missing, too much padding, text after the padding, a space inside, and the
  // URL alphabet.
  for (const char* text : {"Zg", "Z===", "Zg==Zg==", "Zm 9", "-_8="}) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
  // An odd length, a letter beyond f, and a sign.
  for (const char* text : {"a", "0g", "-1"}) EXPECT_FALSE(HexDecode(text)) << text;
}

TEST(AesTest, GcmOpensOnlyWhatWasSealedUnderTheKey) {
  const std::string key(kAesKeySize, '\0');
  // Put together by hand as nonce, ciphertext and tag, so this also pins the layout of the sealed
  // form.
  const std::string published = std::string(kGcmNonceSize, '\0') +
                                FromHex("cea7403d4d606b6e074ec5d3baf39d18") +
                                FromHex("d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(AesGcmOpen(key, published).value(), std::string(16, '\0'));

  std::string sealed = AesGcmSeal(key, "密钥").value();
  // The same message seals differently each time because the nonce is fresh.
  EXPECT_NE(sealed, AesGcmSeal(key, "密钥").value());
  EXPECT_EQ(AesGcmOpen(key, sealed).value(), "密钥");
  // This key has the right length, so it is the tag that fails and not the size check.
  EXPECT_FALSE(AesGcmOpen(Sha256("other"), sealed));
  // 20 bytes are fewer than the 28 of nonce and tag.
  EXPECT_FALSE(AesGcmOpen(key, sealed.substr(0, 20)));
  EXPECT_FALSE(AesGcmSeal("short", "x"));
  // Flips one bit in the first byte of the ciphertext.
  sealed[kGcmNonceSize] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, sealed));
}

TEST(AesTest, GcmSealsPiecesIntoTheTextOfTheSealedForm) {
  const std::string key(kAesKeySize, '\0');
  const std::string nonce(kGcmNonceSize, '\0');
  // Published vectors: an empty message, and one of 16 zero bytes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {{std::string(5, '\0'), "", std::string(11, '\0')},
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"}};
  for (const auto& [pieces, sealed] : cases) {
    std::string text = "head";
    auto sealer = GcmBase64Sealer::Begin(key, nonce, text).value();
    for (const std::string& piece : pieces) sealer.Add(piece);
    sealer.Finish();
    EXPECT_EQ(text, "head" + Base64Encode(nonce + FromHex(sealed)));
  }

  // Longer than the slices that it is sealed in, and in pieces that cross them.
  std::string message(200'001, '\0');
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
  std::string text;
  auto sealer = GcmBase64Sealer::Begin(key, text).value();
  // The pieces are 70,000, 70,000 and 60,001 bytes, so the first two each need a second slice.
  for (size_t at = 0; at < message.size(); at += 70'000) sealer.Add(message.substr(at, 70'000));
  sealer.Finish();
  const std::string opened = AesGcmOpen(key, Base64Decode(text).value()).value();
  EXPECT_EQ(opened, message);
  // 200,001 bytes seal to 200,029, which is 66,677 groups of three and so 266,708 characters.
  EXPECT_EQ(text.size(), Base64EncodedSize(AesGcmSealedSize(message.size())));

  EXPECT_FALSE(GcmBase64Sealer::Begin("short", text));
  EXPECT_FALSE(GcmBase64Sealer::Begin(key, "short", text));
}

TEST(AesTest, CbcMatchesPublishedVector) {
  const auto key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
  const auto cipher = FromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6");
  EXPECT_EQ(AesCbcEncrypt(key, iv, plain).value(), cipher);
  EXPECT_EQ(AesCbcDecrypt(key, iv, cipher).value(), plain);
  // Six bytes are not a whole block.
  EXPECT_FALSE(AesCbcDecrypt(key, iv, "ragged"));
}

TEST(RandomTest, IdsHaveTheirShape) {
  const auto uuid =
      testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_THAT(NewUuid(), uuid);
  EXPECT_THAT(NewFrequentUuid(), uuid);
  EXPECT_THAT(ShortId("task-"), testing::MatchesRegex("task-[0-9a-f]{8}-[0-9a-f]{3}"));
  EXPECT_NE(NewUuid(), NewUuid());
}

TEST(RandomTest, FrequentIdsDoNotRepeatAcrossRefills) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.insert(NewFrequentUuid()).second);
}

TEST(BcryptTest, MatchesOnlyTheWholePassword) {
  // A fixed hash with the "$2a$" prefix, where BcryptHash itself asks for "$2b$"; both must be
  // accepted.
  EXPECT_TRUE(BcryptMatches("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
  // Cost 4 is the lowest that bcrypt allows, which keeps the test quick.
  const std::string hash = BcryptHash("secret", 4).value();
  EXPECT_TRUE(BcryptMatches(hash, "secret"));
  EXPECT_FALSE(BcryptMatches(hash, "Secret"));
  // The length of 8 is given so that the view reaches past the NUL. It must not match as "secret".
  EXPECT_FALSE(BcryptMatches(hash, std::string_view("secret\0x", 8)));
  EXPECT_FALSE(BcryptMatches("", ""));
  // One byte over the limit of 72.
  EXPECT_FALSE(BcryptHash(std::string(73, 'x')));
}

}  // namespace
}  // namespace loom::crypto
