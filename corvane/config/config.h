// The engine's configuration: loaded once at start-up and read-only from then on. The member
// initialisers are the built-in defaults; configs/corvane.yaml explains every key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/core/time.h"
#include "corvane/config/media_pricing.h"

namespace loom::corvane::config {

struct ServerConfig {
  std::string host;  // The IP address to listen on; empty: every address.
  int port = 8090;
  Duration head_timeout = std::chrono::seconds(10);
  Duration read_timeout = std::chrono::seconds(15);
  Duration write_timeout = std::chrono::seconds(15);
  Duration shutdown_timeout = std::chrono::seconds(10);
  // Connections open at once, and those among them that have not sent a whole request; see
  // http::ServerOptions.
  int max_conns = 8192;
  int max_waiting_conns = 1024;
};

struct DatabaseConfig {
  std::string host = "localhost";
  int port = 5432;
  std::string user;
  std::string password;
  std::string name;
  std::string ssl_mode = "disable";
  int max_open_conns = 25;
  int max_idle_conns = 5;
  Duration conn_max_lifetime = std::chrono::hours(1);
};

struct PlatformConfig {
  std::string callback_url;
  std::string project_key;
  std::string project_id;  // Empty exactly when multi_project is set.
  std::string hmac_secret;
  Duration heartbeat_interval = std::chrono::seconds(30);
  std::string billing_report_url;
  Duration billing_report_interval = std::chrono::minutes(5);
  std::vector<std::string> billing_report_projects;  // Empty: all.
  Duration replay_window = std::chrono::minutes(15);
  std::string edge_token;
  std::string edge_activation_code;
  bool multi_project = false;
  bool grant_required = true;
  int max_hosted_projects = 8;
};

struct EdgeConfig {
  Duration command_sent_timeout = std::chrono::minutes(12);
  Duration read_timeout_window = std::chrono::seconds(62);
  int max_conns = 64;
  int max_conns_per_identity = 4;
  int msg_per_window = 120;
  Duration device_token_ttl = std::chrono::days(90);
  int max_devices = 32;
  int activate_ip_per_window = 10;
  int activate_code_per_window = 60;
  Duration activate_rate_window = std::chrono::minutes(1);
};

// The dashboard's WebSockets, /ws and /ws/platform together. Each one holds a descriptor of the
// engine's for as long as it is open, so that both caps keep them well below its descriptor limit.
struct WSConfig {
  int max_conns = 4096;
  int max_conns_per_address = 256;
  // What one socket may hold: the channels that it has subscribed to, each name at most so long.
  int max_subscriptions = 64;
  int max_channel_bytes = 256;
  // The bytes of the frames that wait for one socket to read them, beside one longer frame.
  int64_t max_queued_bytes = int64_t{8} << 20;
};

struct CORSConfig {
  std::vector<std::string> allow_origins;
};

struct LogConfig {
  std::string level = "info";
  std::string file = "./logs/corvane.log";
  int max_size = 100;  // Megabytes.
  int max_backups = 7;
  int max_age = 30;  // Days.
  bool compress = true;
};

struct ProjectConfig {
  std::string name;
  std::string company;
  std::string description;
  std::string server_path;
};

struct LLMRouterConfig {
  int circuit_breaker_threshold = 5;
  Duration circuit_breaker_recovery = std::chrono::seconds(60);
  int max_tokens_per_call = 16384;  // 0 or less: no limit.
  Duration health_check_interval = std::chrono::minutes(5);
};

struct LLMProviderConfig {
  std::string api_key;
  std::string base_url;
  std::string model;
  int weight = 0;
  double input_cost = 0;  // Per 1,000 tokens, like output_cost.
  double output_cost = 0;
  int max_tokens = 0;
  Duration request_timeout = std::chrono::seconds(120);
};

struct LLMConfig {
  LLMRouterConfig router;
  LLMProviderConfig deepseek = {
      .base_url = "https://api.deepseek.com",
      .model = "deepseek-v4-pro",
      .weight = 10,
      .input_cost = 0.002,
      .output_cost = 0.008,
      .max_tokens = 8192,
  };
  LLMProviderConfig glm = {
      .base_url = "https://open.bigmodel.cn/api/paas/v4",
      .model = "glm-4-flash",
      .weight = 5,
      .input_cost = 0.001,
      .output_cost = 0.001,
      .max_tokens = 4096,
  };
};

struct EmbeddingConfig {
  std::string provider;  // Empty: the service whose chat key is borrowed, else DeepSeek.
  std::string api_key;
  std::string base_url;
  std::string model;
  int dim = 1024;
  Duration request_timeout = std::chrono::seconds(60);
};

struct KnowledgeConfig {
  std::string upload_dir = "./data/uploads";
  int64_t max_file_size = 50 * 1024 * 1024;  // Bytes.
  int chunk_size = 1024;
  int chunk_overlap = 100;
  int embed_batch_size = 16;
  int64_t max_document_chunks = 100000;  // A document that yields more ends in error.
  EmbeddingConfig embedding;
};

struct LedgerConfig {
  Duration ai_sql_timeout = std::chrono::seconds(8);
};

struct MetasoSearchConfig {
  std::string api_key;
  std::string base_url = "https://metaso.cn/api/v1";
  std::string scope = "webpage";
  int size = 10;
};

struct SerperSearchConfig {
  std::string api_key;
  std::string base_url = "https://google.serper.dev";
  std::string gl = "us";
  std::string hl = "en";
  int num = 10;
};

struct WebSearchConfig {
  std::string provider = "serpapi";
  std::string api_key;
  std::string engine_id;
  std::string base_url;
  int max_results = 5;
  MetasoSearchConfig metaso;
  SerperSearchConfig serper;
};

struct AgentConfig {
  int max_concurrent = 2;
  Duration schedule_interval = std::chrono::seconds(5);
  Duration task_timeout = std::chrono::minutes(30);
  std::string kestrix_binary = "kestrix";
  Duration kestrix_timeout = std::chrono::minutes(30);
  std::string kestrix_work_dir;
  std::string workspace_root;  // Used when kestrix_work_dir is empty.
  // Whether what the engine runs for a project (commands, the coding agent, builds, hosted
  // programs) runs confined to that project's folders.
  bool confine = true;
  // Confined, and with the engine running as root, project N's programs run as the host user and
  // group project_uid_base + N (a build task without a project as project_uid_base itself).
  int64_t project_uid_base = 2'000'000'000;
  // Where the engines of the host that run as root claim their range of project users, so that no
  // two of them share one: a folder of root's alone, which the host empties as it starts.
  std::string project_user_claims = "/run/corvane/project-users";
  // Bytes of memory that the private /tmp and /dev/shm of each confined child may each hold.
  int64_t tmp_size = int64_t{1} << 30;
  // The most processes that one project's programs may have at once, together.
  int max_processes = 512;
  // Bytes of memory that one project's confined programs may hold together, what they write to
  // their /tmp and /dev/shm among it: enough for the coding agent and a build beside it.
  int64_t max_memory = int64_t{4} << 30;
  // Bytes that each folder that a confined program of a project starts in or may write may hold,
  // and that no file written there may pass.
  int64_t max_disk = int64_t{10} << 30;
  // Entries (files, folders and links) that each such folder may hold, which bounds the host's
  // inodes that a project takes and the time that a look at its folder takes: enough for a large
  // repository with its dependencies.
  int64_t max_files = 500'000;
  // The coding agent's own variables, such as its model key: "NAME=value", or a bare NAME for the
  // engine's value. Confined, it gets no other variable of the engine's.
  std::vector<std::string> kestrix_env;
};

struct EvolutionConfig {
  bool review_sense_enabled = true;
};

// Accepted, but read by nothing: the event classifier runs with fixed values.
struct EventConfig {
  int batch_size = 20;
  Duration flush_interval = std::chrono::seconds(30);
};

struct SchedulerConfig {
  bool enabled = true;
};

struct ImageProviderConfig {
  std::string api_key;
  std::string base_url;
  std::string model;
};

struct MurekaConfig {
  std::string api_key;
  std::string base_url = "https://api.mureka.ai";
};

struct MediaConfig {
  ImageProviderConfig ark = {
      .base_url = "https://ark.cn-beijing.volces.com/api/v3",
      .model = "doubao-seedream-5-0-260128",
  };
  ImageProviderConfig openai = {.base_url = "https://api.openai.com/v1", .model = "gpt-image-2"};
  MurekaConfig mureka;
  MediaPricingConfig pricing = DefaultMediaPricing();
};

struct BrowserConfig {
  bool enabled = false;
  int timeout_sec = 30;
  int max_concurrent = 3;
  std::vector<std::string> domain_whitelist;
};

// Where the addresses that users, connector settings and agents name may lead.
struct OutboundConfig {
  // Hosts reached all the same although they are on this machine or a private network.
  std::vector<std::string> allowed_hosts;
};

// Accepted, but read by nothing: backups go where the variable BACKUP_DIR says.
struct BackupConfig {
  std::string dir = "./data/backups";
};

struct NotifyConfig {
  bool enabled = true;
  int queue_size = 256;
  Duration min_interval = std::chrono::seconds(2);
  int daily_limit_per_channel = 50;
  int max_retry = 3;
  int retry_backoff_secs = 0;  // The number of back-off steps, despite its name.
  Duration dedup_window = std::chrono::minutes(5);
};

// Accepted, but read by nothing: machines are provisioned by the platform.
struct CloudConfig {
  std::string linode_token;
  std::string tencent_secret_id;
  std::string tencent_secret_key;
  std::string ssh_user = "root";
  bool enabled = false;
};

struct Config {
  ServerConfig server;
  DatabaseConfig database;
  PlatformConfig platform;
  EdgeConfig edge;
  WSConfig ws;
  CORSConfig cors;
  LogConfig log;
  ProjectConfig project;
  LLMConfig llm;
  KnowledgeConfig knowledge;
  LedgerConfig ledger;
  WebSearchConfig web_search;
  AgentConfig agent;
  EvolutionConfig evolution;
  EventConfig event;
  SchedulerConfig scheduler;
  MediaConfig media;
  BrowserConfig browser;
  OutboundConfig outbound;
  BackupConfig backup;
  NotifyConfig notify;
  CloudConfig cloud;
  // The file that was read, absolute; empty when there was none. Not itself a setting.
  std::string file;
  // A line for each key or section of the file that no setting takes, to be warned of at start.
  std::vector<std::string> unknown_keys;
};

// Lays the YAML file at `path` and the QX_ variables over the defaults, and validates the result.
// With an empty path, config.yaml is looked for in ./configs, . and ./corvane/configs. On success
// the price tables are normalised and hold every built-in tier.
Result<Config> Load(std::string_view path);

}  // namespace loom::corvane::config
