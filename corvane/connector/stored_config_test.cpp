#include "corvane/connector/stored_config.h"

#include <algorithm>

#include "base/crypto/encoding.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::connector {
namespace {

using testing::StartsWith;

TEST(StoredConfigTest, SealsCredentialsInTheTextThatEncodeWritesOfTheSealedValues) {
  const test::ScopedEnv key("QX_CONNECTOR_ENCRYPT_KEY", crypto::Base64Encode(std::string(32, 'k')));
  const secrets::Cipher cipher("unused");
  const std::string long_secret(700'001, 's');  // longer than a piece of the text
  const std::string long_note = std::string(300'000, 'n') + "\"\n\xff 中";
  const Json config{{"secret", long_secret},
                    {"note", long_note},
                    {"api_key", ""},
                    {"webhook_url", "http://127.0.0.1:9/?k=v"},
                    {"token_ttl", 30},
                    {"名\n", Json{{"password", "nested, not sealed"}}},
                    {"list", Json::Array({"a", nullptr, true})}};
  const std::string plain = config.Encode();
  const std::string text = MUST(EncryptConfigMap(cipher, plain));
  EXPECT_EQ(text.size(), EncryptedConfigSize(plain));

  // What was kept before: the configuration with its credentials sealed, encoded.
  Json sealed = MUST(Json::Parse(text));
  for (const char* name : {"secret", "webhook_url"}) {
    EXPECT_THAT(sealed[name].String(), StartsWith("enc::")) << name;
  }
  Json expected = config;
  for (const char* name : {"secret", "webhook_url"}) expected.Set(name, sealed[name]);
  EXPECT_EQ(text, expected.Encode());
  EXPECT_EQ(MUST(DecryptConfigMap(cipher, text)), MUST(Json::Parse(config.Encode())));

  EXPECT_EQ(MUST(EncryptConfigMap(cipher, "{}")), "{}");

  // A key that the database keeps without its NUL is judged as it is kept.
  Json hidden = Json::Object();
  hidden.Set(std::string("to\0ken", 6), "s");
  hidden.Set(std::string("pass\0word", 9), "p");
  const Json kept = MUST(Json::Parse(MUST(EncryptConfigMap(cipher, hidden.Encode()))));
  ASSERT_EQ(kept.members().size(), 2u);
  for (const auto& [name, value] : kept.members()) {
    EXPECT_THAT(value.String(), StartsWith("enc::")) << name;
  }

  // In pieces, the same text, with none of the long values whole in one piece.
  std::string pieces;
  size_t longest = 0;
  ASSERT_OK(EncryptConfigTo(cipher, plain, [&](std::string_view piece) -> Result<void> {
    pieces += piece;
    longest = std::max(longest, piece.size());
    return {};
  }));
  EXPECT_EQ(pieces.size(), text.size());
  EXPECT_EQ(MUST(DecryptConfigMap(cipher, pieces)), MUST(DecryptConfigMap(cipher, text)));
  Json in_pieces = MUST(Json::Parse(pieces));
  for (const char* name : {"secret", "webhook_url"}) expected.Set(name, in_pieces[name]);
  EXPECT_EQ(pieces, expected.Encode());
  EXPECT_LT(longest, long_secret.size());

  // A sink that refuses stops the text with its error, between credentials or inside one.
  for (const int refused : {1, 2, 4}) {
    int handed = 0;
    EXPECT_THAT(test::ErrorText(EncryptConfigTo(cipher, plain,
                                                [&](std::string_view) -> Result<void> {
                                                  if (++handed == refused) return Errorf("full");
                                                  return {};
                                                })),
                testing::HasSubstr("full"))
        << refused;
    EXPECT_EQ(handed, refused);
  }
}

// Only the members asked for are read out of a configuration, in the clear or stored; a long text
// among them that is most of it is moved out of the text, and reads alike. An object or list
// asked for, which no builder reads, comes empty, not built.
TEST(StoredConfigTest, ReadsOnlyTheMembersAskedFor) {
  const test::ScopedEnv key("QX_CONNECTOR_ENCRYPT_KEY", crypto::Base64Encode(std::string(32, 'k')));
  const secrets::Cipher cipher("unused");
  const std::vector<std::string> keys = {"secret", "port", "to\"ken", "absent", "a", "m"};
  const std::string long_secret(200'000, 's');
  for (const std::string& secret : {std::string("s\n1"), long_secret}) {
    const Json config{{"a", Json::Array({1, Json{{"secret", "nested"}}})},
                      {"port", 25},
                      {"secret", secret},
                      {"to\"ken", "q"},
                      {"m", Json{{"port", 1}, {"m", Json::Array({"q"})}}},
                      {"z", "secret"}};
    const Json expected{{"a", Json::Array()},
                        {"port", 25},
                        {"secret", secret},
                        {"to\"ken", "q"},
                        {"m", Json::Object()}};
    EXPECT_EQ(TakeConfigMembers(config.Encode(), keys), expected) << secret.size();
    const std::string stored = MUST(EncryptConfigMap(cipher, config.Encode()));
    EXPECT_EQ(MUST(DecryptConfigMembers(cipher, stored, keys)), expected) << secret.size();
    // As the database writes its text.
    const std::string spaced = MUST(Json::Parse(stored)).EncodeIndented();
    EXPECT_EQ(MUST(DecryptConfigMembers(cipher, spaced, keys)), expected) << secret.size();
  }
  EXPECT_EQ(MUST(DecryptConfigMembers(cipher, "", keys)), Json::Object());
  EXPECT_FALSE(DecryptConfigMembers(cipher, "[1]", keys).has_value());
  EXPECT_FALSE(DecryptConfigMembers(cipher, R"({"secret": )", keys).has_value());
}

TEST(StoredConfigTest, FailsWhereTheKeyCannotBeRead) {
  const test::TempDir dir;
  const secrets::Cipher cipher(dir.Write("key", "damaged"));
  EXPECT_THAT(test::ErrorText(EncryptConfigMap(cipher, R"({"name":"n","secret":"s"})")),
              StartsWith("encrypt field secret: "));
  EXPECT_EQ(MUST(EncryptConfigMap(cipher, R"({"name":"n"})")), R"({"name":"n"})");
}

}  // namespace
}  // namespace loom::corvane::connector
