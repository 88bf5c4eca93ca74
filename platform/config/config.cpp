/*
 * Builds the platform's configuration in a fixed order: the loader lays the file and the
 * environment over the defaults, Validate refuses what cannot be run with, and ApplyFallbacks then
 * replaces numbers that are zero or less. The field lists tie struct members to the keys of the
 * file. Unknown keys do not fail a load by themselves, but they are added to a validation error,
 * since a misspelt key can be why a setting looks missing.
 */
#include "platform/config/config.h"

#include "base/config/loader.h"
#include "base/core/text.h"

namespace loom::platform::config {

// The keys of the file are known only here, so that a section, with its secrets, cannot be written
// to an answer or a log by accident.
JSON_FIELDS(ServerConfig, host, port, head_timeout, read_timeout, write_timeout, shutdown_timeout,
            max_conns, max_waiting_conns, static_dir, web_port);
JSON_FIELDS(DatabaseConfig, host, port, user, password, name, ssl_mode, max_open_conns,
            max_idle_conns, conn_max_lifetime);
JSON_FIELDS(JWTConfig, secret, access_expiry, refresh_expiry, issuer);
JSON_FIELDS(CORSConfig, allow_origins);
JSON_FIELDS(LogConfig, level);
JSON_FIELDS(TencentCloudConfig, secret_id, secret_key, default_region, default_zone,
            default_image_id, default_vpc_id, default_subnet_id, default_security_group_ids,
            allowed_instance_types);
JSON_FIELDS(LinodeConfig, api_token, default_region, default_image, allowed_instance_types);
JSON_FIELDS(SSHConfig, default_user, deploy_timeout, cvm_ready_timeout);
JSON_FIELDS(LLMProviderConfig, api_key, base_url, model, max_tokens, request_timeout);
JSON_FIELDS(LLMConfig, deepseek, glm);
JSON_FIELDS(GrantPushConfig, enabled, host_url, host_admin_secret);
JSON_FIELDS(CorvaneForwardConfig, enabled, base_url, hmac_secret, bound_project_id,
            trusted_instance_hosts, grant_push);
JSON_FIELDS(ProvisionConfig, confirm_strict);
JSON_FIELDS(PlatformAuthConfig, replay_window);
JSON_FIELDS(BillingConfig, input_price_per_m, output_price_per_m, cache_read_price_per_m,
            suspend_on_zero);
JSON_FIELDS(ChatConfig, max_user_bytes);
JSON_FIELDS(WSConfig, max_conns, max_conns_per_user, allowed_origins);
// file and unknown_keys are left out, so the file cannot set them; Load fills them in.
JSON_FIELDS(Config, server, database, jwt, cors, log, tencent_cloud, linode, ssh, llm,
            corvane_forward, provision, platform_auth, billing, chat, ws);

namespace {

// Not the same as the struct's default: a file without the key gets 15min, one that sets it to
// zero or less gets 5min.
constexpr Duration kFallbackReplayWindow = 5min;

// The listed keys have an empty, zero or false default, and naming them lets a variable set them
// even when the file does not mention them. linode.api_token is not listed, so QV_LINODE_API_TOKEN
// alone has no effect. A new setting with such a default needs an entry here to be settable by
// variable alone.
loom::config::Sources SourcesFor(std::string_view path) {
  return {
      .path = std::string(path),
      .search_directories = {"./configs", ".", "./platform/configs"},
      .environment_prefix = "QV",
      .zero_default_keys = {"server.host", "jwt.secret", "corvane_forward.bound_project_id",
                            "corvane_forward.trusted_instance_hosts",
                            "corvane_forward.grant_push.enabled",
                            "corvane_forward.grant_push.host_url",
                            "corvane_forward.grant_push.host_admin_secret",
                            "provision.confirm_strict"},
  };
}

// The secret is checked before the URL, so when both are unusable the error is about the secret.
Result<void> ValidateGrantPush(const GrantPushConfig& push) {
  if (IsBlank(push.host_admin_secret)) {
    return Errorf(
        "corvane_forward.grant_push.host_admin_secret 必须配置（= 宿主 QX 的 platform.hmac_secret）");
  }
  // An empty host_url ends here too, as a URL that does not parse or has no host.
  const auto url = http::Url::Parse(push.host_url);
  if (!url || url->host.empty()) {
    return Errorf(
        "corvane_forward.grant_push.host_url 非法（需 http://<环回>:<port> 或 https://…）: {}",
        Quote(push.host_url));
  }
  if (GrantPushHostAllowed(*url)) return {};
  return Errorf("corvane_forward.grant_push.host_url 仅允许环回 http 或 https（收到 {}）",
                url->Origin());
}

// Stops at the first setting that fails. It runs before the fallbacks, so a zero price or replay
// window is no error here, while a zero connection limit is.
Result<void> Validate(const Config& config) {
  if (config.jwt.secret.empty())
    return Errorf("jwt.secret 必须配置（配置文件或环境变量 QV_JWT_SECRET）");
  if (config.server.head_timeout <= Duration::zero()) {
    return Errorf("server.head_timeout 必须大于 0（收到 {}）",
                  FormatDuration(config.server.head_timeout));
  }
  if (config.server.max_conns <= 0) {
    return Errorf("server.max_conns 必须大于 0（收到 {}）", config.server.max_conns);
  }
  if (config.server.max_waiting_conns <= 0) {
    return Errorf("server.max_waiting_conns 必须大于 0（收到 {}）",
                  config.server.max_waiting_conns);
  }
  if (config.chat.max_user_bytes <= 0) {
    return Errorf("chat.max_user_bytes 必须大于 0（收到 {}）", config.chat.max_user_bytes);
  }
  if (config.ws.max_conns <= 0) {
    return Errorf("ws.max_conns 必须大于 0（收到 {}）", config.ws.max_conns);
  }
  if (config.ws.max_conns_per_user <= 0) {
    return Errorf("ws.max_conns_per_user 必须大于 0（收到 {}）", config.ws.max_conns_per_user);
  }
  // The push settings are checked only when the push is switched on, whatever
  // corvane_forward.enabled says; when it is off they may stay blank.
  if (!config.corvane_forward.grant_push.enabled) return {};
  return ValidateGrantPush(config.corvane_forward.grant_push);
}

// T() is zero for the integers, doubles and durations passed here, so zero and negative values
// both give way.
template <typename T>
void KeepPositive(T& value, T fallback) {
  if (value <= T()) value = fallback;
}

void ApplyFallbacks(Config& config) {
  const BillingConfig prices;
  KeepPositive(config.billing.input_price_per_m, prices.input_price_per_m);
  KeepPositive(config.billing.output_price_per_m, prices.output_price_per_m);
  KeepPositive(config.billing.cache_read_price_per_m, prices.cache_read_price_per_m);
  // These are the plain struct defaults, not those of each provider: a zero max_tokens for glm
  // becomes 8192, not the 4096 that glm has when the key is absent.
  const LLMProviderConfig limits;
  for (LLMProviderConfig* provider : {&config.llm.deepseek, &config.llm.glm}) {
    KeepPositive(provider->max_tokens, limits.max_tokens);
    KeepPositive(provider->request_timeout, limits.request_timeout);
  }
  KeepPositive(config.platform_auth.replay_window, kFallbackReplayWindow);
}

}  // namespace

Result<Config> Load(std::string_view path) {
  const loom::config::Sources sources = SourcesFor(path);
  std::vector<std::string> unknown;
  Config config = TRY(loom::config::Load<Config>(sources, &unknown));
  // Stored before validation, because the error path below reads them from config.
  config.unknown_keys = std::move(unknown);
  config.file = loom::config::FileOf(sources);
  if (auto valid = Validate(config); !valid) {
    return loom::config::WithUnknownKeys(valid.error(), config.unknown_keys);
  }
  ApplyFallbacks(config);
  return config;
}

bool GrantPushHostAllowed(const http::Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && url.IsLoopback());
}

}  // namespace loom::platform::config
