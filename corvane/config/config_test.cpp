/*
 * Checks how Load turns a YAML file and QX_ environment variables into a Config. Each test writes
 * its YAML to a temporary folder or loads the sample, then compares the settings, the list of
 * unknown keys or the error text. The variables are held by ScopedEnv objects, which must exist
 * before Load is called. The last test calls NormalizeMediaPricing directly, without a file.
 */
#include "corvane/config/config.h"

#include "corvane/config/keys.h"
#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::config {
namespace {

using test::ErrorText;
using test::ScopedEnv;
using ::testing::StartsWith;

// The least that Load accepts outside multi-project mode. It ends in a newline so that further
// sections can follow at the top level.
constexpr std::string_view kRequired =
    "platform: {project_id: 7, project_key: k, hmac_secret: s}\n";

// The folder object lives until Load has returned, so the file is there while it is read.
Result<Config> LoadYaml(std::string_view yaml) {
  const test::TempDir dir;
  return Load(dir.Write("config.yaml", yaml));
}

// `yaml` must bring no platform section of its own, which would repeat the one in kRequired.
Result<Config> LoadWithRequired(std::string_view yaml) {
  return LoadYaml(fmt::format("{}{}", kRequired, yaml));
}

TEST(ConfigTest, TheSampleShowsTheDefaultsAndTakesItsSecretsFromTheEnvironment) {
  const ScopedEnv id("QX_PLATFORM_PROJECT_ID", "7");
  const ScopedEnv key("QX_PLATFORM_PROJECT_KEY", "k");
  const ScopedEnv secret("QX_PLATFORM_HMAC_SECRET", "s");
  const Config expected{.platform = {.project_key = "k", .project_id = "7", .hmac_secret = "s"}};
  const Config sample = MUST(Load(SAMPLE_CONFIG));
  // JSON covers only the fields listed in keys.h. Neither `file` nor `unknown_keys` is among them,
  // so the sample's path makes no difference here and the unknown keys need a check of their own.
  EXPECT_EQ(Json(sample), Json(expected));
  EXPECT_THAT(sample.unknown_keys, ::testing::IsEmpty());
}

// A misspelt key leaves its setting at the default, not at 5. An unknown section is reported once,
// without a line for the max_files inside it.
TEST(ConfigTest, TellsOfAKeyThatItDoesNotKnowAndStillStarts) {
  const Config config = MUST(LoadWithRequired("agent: {max_proceses: 5}\nagnet: {max_files: 1}"));
  EXPECT_EQ(config.agent.max_processes, Config().agent.max_processes);
  EXPECT_THAT(
      config.unknown_keys,
      ::testing::ElementsAre("agent.max_proceses: no such key; did you mean agent.max_processes?",
                             "agnet: no such section; did you mean agent?"));
}

// When loading fails there is no Config to carry unknown_keys, so the error text carries them.
// max_procs gets no suggestion while projet_id does, and agent comes before platform although the
// file has them the other way round.
TEST(ConfigTest, ASettingThatIsMissingOrWrongNamesTheKeysThatItDoesNotKnow) {
  EXPECT_EQ(ErrorText(LoadYaml("platform: {projet_id: 7, project_key: k, hmac_secret: s}\n"
                               "agent: {max_procs: 2}")),
            "platform.project_id 必须配置（部署时由大平台注入；启动期显式报错优于运行期静默降级） "
            "(no setting takes [agent.max_procs: no such key], [platform.projet_id: no such key; "
            "did you mean platform.project_id?])");
  EXPECT_THAT(
      ErrorText(LoadWithRequired("agent: {max_processes: 0, max_proceses: 5}")),
      ::testing::EndsWith("(no setting takes [agent.max_proceses: no such key; did you mean "
                          "agent.max_processes?])"));
}

TEST(ConfigTest, NamesTheFirstBrokenRule) {
  // The order of the checks shows in these rows. The agent, ws and server rows give no platform
  // settings, yet their own limit is what gets reported, ahead of the missing project_id.
  // 4294967295 passes as an id, so the error moves on to hmac_secret; one more is refused. "<no
  // error>" marks the row that loads.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "platform.project_id 必须配置"},
      {"platform: {project_id: abc}", "platform.project_id must be a project number from 1 to"},
      {"platform: {project_id: 0}", "platform.project_id must be a project number from 1 to"},
      {"platform: {project_id: 4294967296}",
       "platform.project_id must be a project number from 1 to 4294967295"},
      {"platform: {project_id: 4294967295, project_key: ' '}", "platform.hmac_secret 必须配置"},
      {"platform: {multi_project: true, project_id: 7, grant_required: false}",
       "多项目宿主模式（platform.multi_project=true）下 platform.project_id 必须置空"},
      {"platform: {multi_project: true, grant_required: false}",
       "多项目宿主模式下 platform.grant_required 不得为 false"},
      {"platform: {multi_project: true}", "platform.project_key 必须配置"},
      {"platform: {project_id: 7, project_key: ' '}", "platform.hmac_secret 必须配置"},
      {"platform: {multi_project: true, project_key: k, hmac_secret: s}", "<no error>"},
      {"agent: {project_uid_base: 0}", "agent.project_uid_base must lie between 1 and"},
      {"agent: {project_uid_base: 2147483648}", "agent.project_uid_base must lie between 1 and"},
      {"agent: {max_processes: 0}", "agent.max_processes must be above 0"},
      {"agent: {max_files: 0}", "agent.max_files must be above 0"},
      {"ws: {max_conns: 0}", "ws.max_conns must be above 0"},
      {"ws: {max_conns_per_address: -1}", "ws.max_conns_per_address must be above 0"},
      {"ws: {max_subscriptions: 0}", "ws.max_subscriptions must be above 0"},
      {"ws: {max_channel_bytes: 0}", "ws.max_channel_bytes must be above 0"},
      {"ws: {max_queued_bytes: -1}", "ws.max_queued_bytes must be above 0"},
      {"server: {head_timeout: 0s}", "server.head_timeout must be above 0"},
      {"server: {max_conns: 0}", "server.max_conns must be above 0"},
      {"server: {max_waiting_conns: -1}", "server.max_waiting_conns must be above 0"},
  };
  for (const auto& [yaml, message] : cases) {
    EXPECT_THAT(ErrorText(LoadYaml(yaml)), StartsWith(std::string(message))) << yaml;
  }
}

// The variable's 9000 beats the file's port 1, but an empty variable leaves the file's 2 in place.
// The password variable has no effect, and the field stays empty.
TEST(ConfigTest, TakesVariablesForKeysWithADefaultOnly) {
  const ScopedEnv port("QX_SERVER_PORT", "9000");
  const ScopedEnv host("QX_SERVER_HOST", "127.0.0.1");
  const ScopedEnv empty("QX_DATABASE_PORT", "");
  const ScopedEnv ark("QX_MEDIA_ARK_API_KEY", "ark");
  const ScopedEnv password("QX_DATABASE_PASSWORD", "ignored");
  // The list is split at commas, so the colons of ::1 survive.
  const ScopedEnv allowed("QX_OUTBOUND_ALLOWED_HOSTS", "localhost,::1");
  const Config config = MUST(LoadWithRequired("server: {port: 1}\ndatabase: {port: 2}"));
  EXPECT_EQ(config.outbound.allowed_hosts, (std::vector<std::string>{"localhost", "::1"}));
  EXPECT_EQ(config.server.port, 9000);
  EXPECT_EQ(config.server.host, "127.0.0.1");
  EXPECT_EQ(config.database.port, 2);
  EXPECT_EQ(config.media.ark.api_key, "ark");
  EXPECT_EQ(config.database.password, "");
}

// Prices are laid over the defaults tier by tier: ' 2k ' replaces the 0.22 of 2K, 8k adds a tier,
// and 4K keeps its 0.3. A price of 0 from a variable counts as set.
TEST(ConfigTest, CompletesThePriceTables) {
  const ScopedEnv price("QX_MEDIA_PRICING_IMAGE_1K", "0");
  const Config config = MUST(
      LoadWithRequired("media: {pricing: {image: {8k: 0.5, ' 2k ': 9}, video: {720P_GT5: 12}}}"));
  MediaPricingConfig expected = DefaultMediaPricing();
  expected.image["1K"] = 0;
  expected.image["2K"] = 9;
  expected.image["8K"] = 0.5;
  expected.video["720p_gt5"] = 12;
  EXPECT_EQ(Json(config.media.pricing), Json(expected));
}

TEST(ConfigTest, RefusesANegativePrice) {
  EXPECT_THAT(ErrorText(LoadWithRequired("media: {pricing: {music: {per_track: -1}}}")),
              StartsWith("media.pricing.music.per_track 不能为负（收到 -1）"));
}

// Unlike Load, this lets -1 through. The blank tier disappears, and a table without tiers is still
// written, as {}.
TEST(MediaPricingTest, NormalisesTiers) {
  const MediaPricingConfig stored{.image = {{" 1k ", -1}, {"  ", 2}}, .music = {{"Per_Track", 3}}};
  EXPECT_EQ(json::Encode(NormalizeMediaPricing(stored)),
            R"({"image":{"1K":-1},"video":{},"music":{"per_track":3}})");
}

}  // namespace
}  // namespace loom::corvane::config
