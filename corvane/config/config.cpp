/*
 * Builds the engine's configuration from its sources and refuses one that breaks a rule. Load
 * reads the settings, notes the file and the unknown keys, normalises the prices and then calls
 * Validate. The validators change nothing and stop at the first broken rule, so their order
 * decides which error is seen when several settings are wrong.
 */
#include "corvane/config/config.h"

#include "base/config/loader.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/config/keys.h"
#include "corvane/config/project_confinement.h"
#include "protocol/usage_report.h"

namespace loom::corvane::config {
namespace {

// Each key under zero_default_keys has an empty or false default in config.h.
loom::config::Sources SourcesFor(std::string_view path) {
  return {
      .path = std::string(path),
      .search_directories = {"./configs", ".", "./corvane/configs"},
      .environment_prefix = "QX",
      .zero_default_keys =
          {
              "server.host",
              "platform.project_id",
              "platform.billing_report_projects",
              "platform.multi_project",
              "knowledge.embedding.provider",
              "agent.kestrix_work_dir",
              "agent.workspace_root",
              "agent.kestrix_env",
              "media.ark.api_key",
              "media.openai.api_key",
              "media.mureka.api_key",
              "browser.enabled",
              "browser.domain_whitelist",
              "outbound.allowed_hosts",
              "cloud.enabled",
          },
  };
}

// Two exclusive shapes: a single project needs a valid project_id, while a multi-project host
// needs an empty one and grant_required left on. As multi_project is off by default, a
// configuration that sets neither key fails on the missing id.
Result<void> ValidateMode(const PlatformConfig& platform) {
  if (!platform.multi_project) {
    if (platform.project_id.empty()) {
      return Errorf(
          "platform.project_id 必须配置（部署时由大平台注入；启动期显式报错优于运行期静默降级）");
    }
    // The usage report carries the id as a number of 32 bits, as its builder reads it: any other
    // id would let the project run and never be billed.
    const std::optional<uint64_t> number = ParseUint(Trim(platform.project_id));
    // Text that is no number, zero and numbers above the report's limit are all refused; " 42 "
    // passes as 42, since blanks are trimmed first.
    if (!number || *number == 0 || *number > protocol::kMaxReportedProjectID) {
      return Errorf(
          "platform.project_id must be a project number from 1 to {}, which the usage "
          "report carries, not {}",
          protocol::kMaxReportedProjectID, Quote(platform.project_id));
    }
    return {};
  }
  if (!platform.project_id.empty()) {
    return Errorf(
        "多项目宿主模式（platform.multi_project=true）下 platform.project_id 必须置空：项目准入由 instance_project_grants 白名单承担");
  }
  if (!platform.grant_required) {
    return Errorf("多项目宿主模式下 platform.grant_required 不得为 false：禁止无白名单裸宿主");
  }
  return {};
}

// Needed in both modes. The defaults are empty, so both values must come from the file or the
// environment.
Result<void> ValidateCredentials(const PlatformConfig& platform) {
  if (platform.project_key.empty()) {
    return Errorf("platform.project_key 必须配置（部署时由大平台注入）");
  }
  if (platform.hmac_secret.empty()) {
    return Errorf("platform.hmac_secret 必须配置（部署时由大平台注入）");
  }
  return {};
}

Result<void> ValidatePrices(std::string_view name, const PriceTable& table) {
  for (const auto& [tier, price] : table) {
    // Zero is a valid price. Put this way round, the test also refuses a NaN, which compares false
    // with everything.
    if (price >= 0) continue;
    return Errorf(
        "media.pricing.{}.{} 不能为负（收到 {}）：负价会被静默折算为 0 元，请在配置或价目设置中改为 >= 0",
        name, tier, FormatFloat(price));
  }
  return {};
}

// Applies even when agent.confine is off. A base of 0 would run a build task without a project as
// root, since such a task takes the base itself as its user.
Result<void> ValidateConfinement(const AgentConfig& agent) {
  if (agent.project_uid_base <= 0 || agent.project_uid_base > kLastProjectUid) {
    return Errorf("agent.project_uid_base must lie between 1 and {}, not {}", kLastProjectUid,
                  agent.project_uid_base);
  }
  // Here and in the caps below, zero is an error and not a way to say "no limit", unlike
  // llm.router.max_tokens_per_call.
  if (agent.tmp_size <= 0) return Errorf("agent.tmp_size must be above 0, not {}", agent.tmp_size);
  if (agent.max_processes <= 0) {
    return Errorf("agent.max_processes must be above 0, not {}", agent.max_processes);
  }
  if (agent.max_memory <= 0) {
    return Errorf("agent.max_memory must be above 0, not {}", agent.max_memory);
  }
  if (agent.max_disk <= 0) return Errorf("agent.max_disk must be above 0, not {}", agent.max_disk);
  if (agent.max_files <= 0) {
    return Errorf("agent.max_files must be above 0, not {}", agent.max_files);
  }
  return {};
}

Result<void> ValidateConnectionBounds(const ServerConfig& server) {
  if (server.head_timeout <= Duration::zero()) {
    return Errorf("server.head_timeout must be above 0, not {}",
                  FormatDuration(server.head_timeout));
  }
  if (server.max_conns <= 0) {
    return Errorf("server.max_conns must be above 0, not {}", server.max_conns);
  }
  if (server.max_waiting_conns <= 0) {
    return Errorf("server.max_waiting_conns must be above 0, not {}", server.max_waiting_conns);
  }
  return {};
}

// Each cap is tested by itself; how they relate to one another is not checked.
Result<void> ValidateDashboardCaps(const WSConfig& ws) {
  if (ws.max_conns <= 0) return Errorf("ws.max_conns must be above 0, not {}", ws.max_conns);
  if (ws.max_conns_per_address <= 0) {
    return Errorf("ws.max_conns_per_address must be above 0, not {}", ws.max_conns_per_address);
  }
  if (ws.max_subscriptions <= 0) {
    return Errorf("ws.max_subscriptions must be above 0, not {}", ws.max_subscriptions);
  }
  if (ws.max_channel_bytes <= 0) {
    return Errorf("ws.max_channel_bytes must be above 0, not {}", ws.max_channel_bytes);
  }
  if (ws.max_queued_bytes <= 0) {
    return Errorf("ws.max_queued_bytes must be above 0, not {}", ws.max_queued_bytes);
  }
  return {};
}

// Expects price tables that are already normalised. A new validator must be called here to take
// effect, before the final return.
Result<void> Validate(const Config& config) {
  TRY(ValidateConfinement(config.agent));
  TRY(ValidateConnectionBounds(config.server));
  TRY(ValidateDashboardCaps(config.ws));
  TRY(ValidateMode(config.platform));
  TRY(ValidateCredentials(config.platform));
  TRY(ValidatePrices("image", config.media.pricing.image));
  TRY(ValidatePrices("video", config.media.pricing.video));
  return ValidatePrices("music", config.media.pricing.music);
}

}  // namespace

Result<Config> Load(std::string_view path) {
  const loom::config::Sources sources = SourcesFor(path);
  std::vector<std::string> unknown;
  // A failure to load returns from here, before any of the rules are checked.
  Config config = TRY(loom::config::Load<Config>(sources, &unknown));
  config.unknown_keys = std::move(unknown);
  config.file = loom::config::FileOf(sources);
  // Done before validation, so that the prices checked are the very ones returned.
  config.media.pricing = NormalizeMediaPricing(config.media.pricing);
  // The unknown keys go along with the error because a misspelt key is often its cause:
  // "platform.project_kye" leaves project_key empty, and the missing key alone would not show why.
  if (auto valid = Validate(config); !valid) {
    return loom::config::WithUnknownKeys(valid.error(), config.unknown_keys);
  }
  return config;
}

}  // namespace loom::corvane::config
