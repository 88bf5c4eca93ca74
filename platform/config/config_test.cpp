/*
 * Loads real YAML and environment variables through Load and checks both the resulting values and
 * the exact error texts. Most cases write a small file to a temporary directory; the first uses
 * the sample configuration. As jwt.secret is checked before the other settings, a case that is
 * about something else has to supply a secret first.
 */
#include "platform/config/config.h"

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::platform::config {
namespace {

using testing::StartsWith;

// The directory is removed only after Load has returned, so the file exists for as long as it is
// read.
Result<Config> LoadYaml(std::string_view yaml) {
  const test::TempDir directory;
  return Load(directory.Write("config.yaml", yaml));
}

TEST(PlatformConfig, TheSampleNeedsOnlyASecret) {
  EXPECT_THAT(test::ErrorText(Load(SAMPLE_CONFIG)), StartsWith("jwt.secret 必须配置"));
  const test::ScopedEnv secret("QV_JWT_SECRET", "s");
  const Config config = MUST(Load(SAMPLE_CONFIG));
  EXPECT_THAT(config.unknown_keys, testing::IsEmpty());
  EXPECT_EQ(config.server.port, 18000);
  EXPECT_EQ(config.server.host, "");
  EXPECT_EQ(config.ws.allowed_origins, Config().ws.allowed_origins);
  EXPECT_FALSE(config.tencent_cloud.Enabled());
}

// The lines come sorted by key, not in file order: billing.x precedes jwt.secert. The empty
// section biling holds no key and yields no line.
TEST(PlatformConfig, TellsOfAKeyThatItDoesNotKnow) {
  const Config config = MUST(LoadYaml("jwt: {secret: s, secert: t}\nbiling: {}\nbilling: {x: 1}"));
  EXPECT_EQ(config.jwt.secret, "s");
  EXPECT_THAT(config.unknown_keys,
              testing::ElementsAre("billing.x: no such key",
                                   "jwt.secert: no such key; did you mean jwt.secret?"));
}

TEST(PlatformConfig, AMissingSettingNamesTheKeysThatItDoesNotKnow) {
  EXPECT_THAT(test::ErrorText(LoadYaml("jwt: {secert: s}")),
              testing::EndsWith("(no setting takes [jwt.secert: no such key; did you mean "
                                "jwt.secret?])"));
  // With no unknown key the error has no such suffix at all.
  EXPECT_THAT(test::ErrorText(LoadYaml("jwt: {}")), testing::Not(testing::HasSubstr("takes")));
}

// database.host has a default and database.user is in the file, so their variables count. The
// Linode token has neither and stays empty. The server host and the trusted hosts count because
// SourcesFor lists them; the list is split at commas.
TEST(PlatformConfig, AVariableCountsOnlyForAKeyWithADefaultOrInTheFile) {
  const test::ScopedEnv secret("QV_JWT_SECRET", "s");
  const test::ScopedEnv host("QV_DATABASE_HOST", "db");
  const test::ScopedEnv user("QV_DATABASE_USER", "from-variable");
  const test::ScopedEnv token("QV_LINODE_API_TOKEN", "stray");
  const test::ScopedEnv trusted("QV_CORVANE_FORWARD_TRUSTED_INSTANCE_HOSTS", "a:1,b:2");
  const test::ScopedEnv listened("QV_SERVER_HOST", "127.0.0.1");
  const Config config = MUST(LoadYaml("database: {user: from-file}"));
  EXPECT_EQ(config.server.host, "127.0.0.1");
  EXPECT_EQ(config.database.host, "db");
  EXPECT_EQ(config.database.user, "from-variable");
  EXPECT_FALSE(config.linode.Enabled());
  EXPECT_THAT(config.corvane_forward.trusted_instance_hosts, testing::ElementsAre("a:1", "b:2"));
}

TEST(PlatformConfig, TheBoundsOfConnectionsMustBeAboveZero) {
  for (const auto& [yaml, message] : std::vector<std::pair<std::string, std::string>>{
           {"server: {head_timeout: 0s}", "server.head_timeout 必须大于 0（收到 0s）"},
           {"server: {max_conns: 0}", "server.max_conns 必须大于 0（收到 0）"},
           {"server: {max_waiting_conns: -2}", "server.max_waiting_conns 必须大于 0（收到 -2）"}}) {
    EXPECT_EQ(test::ErrorText(LoadYaml("jwt: {secret: s}\n" + yaml)), message) << yaml;
  }
}

TEST(PlatformConfig, ZerosGiveWayToFallbacks) {
  const Config config = MUST(LoadYaml(R"(
jwt: {secret: s}
llm: {glm: {max_tokens: 0}}
billing: {input_price_per_m: 0, output_price_per_m: 3}
platform_auth: {replay_window: 0s})"));
  // The general model limit, not glm's own default of 4096.
  EXPECT_EQ(config.llm.glm.max_tokens, 8192);
  EXPECT_EQ(config.billing.input_price_per_m, 1);
  EXPECT_EQ(config.billing.output_price_per_m, 3);
  // The fallback for a zero window, not the 15min of a missing key.
  EXPECT_EQ(config.platform_auth.replay_window, 5min);
}

TEST(PlatformConfig, GrantsLeaveTheMachineOnlyOverHttps) {
  // Gives the text of the load's error, or "<no error>" when the URL and secret are accepted.
  const auto verdict = [](std::string_view url, std::string_view secret = "k") {
    return test::ErrorText(LoadYaml(Render(R"(
jwt: {secret: s}
corvane_forward:
  grant_push: {enabled: true, host_url: '{{url}}', host_admin_secret: '{{secret}}'})",
                                           {{"url", url}, {"secret", secret}})));
  };
  for (const auto* url :
       {"http://127.0.0.9:1", "http://LOCALHOST", "http://[::1]:80", "https://a.cn"}) {
    EXPECT_EQ(verdict(url), "<no error>") << url;
  }
  EXPECT_THAT(verdict("http://10.0.0.5:8090"), testing::EndsWith("（收到 http://10.0.0.5:8090）"));
  EXPECT_THAT(verdict(""), testing::HasSubstr("host_url 非法"));
  // Both values are bad here, and the secret is the one reported; a single space counts as blank.
  EXPECT_THAT(verdict("", " "), testing::HasSubstr("host_admin_secret 必须配置"));
}

}  // namespace
}  // namespace loom::platform::config
