// The platform's configuration: loaded once at start-up and read-only from then on. The member
// initialisers are the built-in defaults; configs/platform.yaml explains every key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/duration.h"
#include "base/core/result.h"
#include "base/db/postgres/postgres.h"
#include "base/http/wire/url.h"

namespace loom::platform::config {

struct ServerConfig {
  std::string host;  // The IP address that both listeners listen on; empty: every address.
  int port = 18000;
  Duration head_timeout = 10s;
  Duration read_timeout = 15s;
  Duration write_timeout = 15s;
  Duration shutdown_timeout = 10s;
  // Connections open at once on each listener, and those among them that have not sent a whole
  // request; see http::ServerOptions.
  int max_conns = 8192;
  int max_waiting_conns = 1024;
  std::string static_dir;
  int web_port = 0;  // 0 or less: no web-file listener.
};

struct DatabaseConfig : db::PostgresAddress {
  int max_open_conns = 50;
  int max_idle_conns = 10;
  Duration conn_max_lifetime = 1h;
};

struct JWTConfig {
  std::string secret;  // Also the key material of the stored secrets.
  Duration access_expiry = 2h;
  Duration refresh_expiry = 168h;
  std::string issuer = "loomworks";
};

struct CORSConfig {
  std::vector<std::string> allow_origins;
};

struct LogConfig {
  std::string level = "info";  // "debug" lists the routes at start-up; nothing else reads it.
};

struct TencentCloudConfig {
  std::string secret_id;
  std::string secret_key;
  std::string default_region = "ap-guangzhou";
  std::string default_zone = "ap-guangzhou-3";
  std::string default_image_id;
  std::string default_vpc_id;
  std::string default_subnet_id;
  std::vector<std::string> default_security_group_ids;
  std::vector<std::string> allowed_instance_types = {"S5.MEDIUM4", "S5.LARGE8", "S5.2XLARGE16",
                                                     "SA5.MEDIUM4"};

  bool Enabled() const { return !secret_id.empty() && !secret_key.empty(); }
};

struct LinodeConfig {
  std::string api_token;
  std::string default_region = "us-east";
  std::string default_image = "linode/ubuntu22.04";
  std::vector<std::string> allowed_instance_types = {"g6-nanode-1", "g6-standard-1",
                                                     "g6-standard-2", "g6-standard-4"};

  bool Enabled() const { return !api_token.empty(); }
};

struct SSHConfig {
  std::string default_user = "root";
  Duration deploy_timeout = 20min;
  Duration cvm_ready_timeout = 10min;
};

struct LLMProviderConfig {
  std::string api_key;
  std::string base_url;
  std::string model;
  int64_t max_tokens = 8192;
  Duration request_timeout = 120s;
};

struct LLMConfig {
  LLMProviderConfig deepseek = {.base_url = "https://api.deepseek.com", .model = "deepseek-v4-pro"};
  LLMProviderConfig glm = {.base_url = "https://open.bigmodel.cn/api/paas/v4",
                           .model = "glm-4-flash",
                           .max_tokens = 4096};
};

struct GrantPushConfig {
  bool enabled = false;
  std::string host_url;
  std::string host_admin_secret;
};

struct CorvaneForwardConfig {
  bool enabled = true;
  std::string base_url = "http://localhost:8090";
  std::string hmac_secret;
  uint64_t bound_project_id = 0;
  std::vector<std::string> trusted_instance_hosts;
  GrantPushConfig grant_push;
};

struct ProvisionConfig {
  bool confirm_strict = false;
};

struct PlatformAuthConfig {
  Duration replay_window = 15min;
};

// Yuan per million tokens.
struct BillingConfig {
  double input_price_per_m = 1;
  double output_price_per_m = 2;
  double cache_read_price_per_m = 0.02;
  // A wallet that is exhausted, or cannot pay a report, pauses its owner's running projects.
  bool suspend_on_zero = true;
};

// What one user keeps of the chat: the files of their attachments and the texts of their messages.
struct ChatConfig {
  int64_t max_user_bytes = int64_t{512} << 20;
};

struct WSConfig {
  // In all, so that users together leave the platform places for its requests.
  int64_t max_conns = 4096;
  // Each browser tab holds one; so many let a user keep several open.
  int64_t max_conns_per_user = 16;
  std::vector<std::string> allowed_origins = {"http://localhost:5176", "http://localhost:5173",
                                              "http://localhost:3000", "http://127.0.0.1:5176",
                                              "http://127.0.0.1:5173", "http://127.0.0.1:3000"};
};

struct Config {
  ServerConfig server;
  DatabaseConfig database = {{.host = "localhost"}};
  JWTConfig jwt;
  CORSConfig cors;
  LogConfig log;
  TencentCloudConfig tencent_cloud;
  LinodeConfig linode;
  SSHConfig ssh;
  LLMConfig llm;
  CorvaneForwardConfig corvane_forward;
  ProvisionConfig provision;
  PlatformAuthConfig platform_auth;
  BillingConfig billing;
  ChatConfig chat;
  WSConfig ws;
  // The file that was read, absolute; empty when there was none. Not itself a setting.
  std::string file;
  // A line for each key or section of the file that no setting takes, to be warned of at start.
  std::vector<std::string> unknown_keys;
};

// Lays the file at `path` (when empty, the first config.yaml found) and the QV_ variables over the
// defaults, and validates the result. Prices, model limits and the replay window that were set to
// nothing usable come back with their fallbacks.
Result<Config> Load(std::string_view path);

// Whether secrets may be pushed to `url`: over https, or over http to this machine.
bool GrantPushHostAllowed(const http::Url& url);

}  // namespace loom::platform::config
