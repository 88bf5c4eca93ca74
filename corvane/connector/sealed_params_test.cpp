/*
 * Checks that digesting and sealing in pieces give the same result as working on the whole encoded
 * text, for both sealing overloads, and that a row filled from them resolves to the parameters
 * again.
 */
#include "corvane/connector/sealed_params.h"

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"

namespace loom::corvane::connector {
namespace {

using testing::StartsWith;

TEST(SealedParamsTest, DigestsAndSealsTheParamsAsTheirWholeText) {
  const test::ScopedEnv key("QX_CONNECTOR_ENCRYPT_KEY", crypto::Base64Encode(std::string(32, 'k')));
  const secrets::Cipher cipher("unused");
  // Longer than a piece of the text, and broken where a piece ends.
  std::string long_text = std::string((256 << 10) - 1, 'a') + "\xe4\xb8" + "\xff\"\\\n";
  // The cases run from an empty object to a text that starts with 3 << 20 = 3145728 bytes, twelve
  // full pieces of 256 KiB.
  const Json cases[] = {
      Json::Object(),
      Json{{"text", ""}, {"n", 0}, {"none", nullptr}},
      Json{{"名前", "中文 ✓"}, {"list", Json::Array({1.5, "x", false})}},
      Json{{"body", long_text}, {"nested", Json{{"again", long_text + long_text}}}},
      Json{{"text", std::string(3 << 20, 'a') + long_text}, {"token", long_text}},
  };
  for (const Json& params : cases) {
    const std::string whole = params.Encode();
    EXPECT_EQ(ParamsDigest(params), crypto::Sha256Hex(whole)) << whole.substr(0, 80);
    const std::string sealed = SealAuditRawParams(cipher, params).value();
    EXPECT_THAT(sealed, StartsWith("enc::"));
    EXPECT_EQ(sealed.size(), secrets::Cipher::EncryptedSize(whole.size()));
    EXPECT_EQ(MUST(cipher.DecryptString(sealed)), whole);
    // Sealed as they are given up, the same.
    const std::string spent = SealAuditRawParams(cipher, Json(params)).value();
    // Only the length and the decrypted text are compared, so the two sealed texts need not be
    // identical.
    EXPECT_EQ(spent.size(), sealed.size());
    EXPECT_EQ(MUST(cipher.DecryptString(spent)), whole);

    model::ConnectorAuditLog call;
    call.raw_request = sealed;
    // `params` is still whole here, because the consuming overload was given a copy.
    call.params_sha256 = ParamsDigest(params);
    // The expected value is decoded from the whole text as well, so the malformed bytes in the
    // long texts go through the same decoding on both sides.
    EXPECT_EQ(MUST(ResolveAuditRawParams(cipher, call)).Encode(),
              Json(MUST(json::Decode<JsonMap>(whole))).Encode());
  }
}

}  // namespace
}  // namespace loom::corvane::connector
