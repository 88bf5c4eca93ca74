// The keys of the configuration file. Kept apart from config.h so that a section, with its secrets,
// cannot be written to an answer or a log by accident.
#pragma once

#include "base/json/json.h"
#include "corvane/config/config.h"

namespace loom::corvane::config {

// A field's name is its key in the file and, in upper case after QX_SERVER_, its variable. The
// limits head_timeout, max_conns and max_waiting_conns must be above 0.
JSON_FIELDS(ServerConfig, host, port, head_timeout, read_timeout, write_timeout, shutdown_timeout,
            max_conns, max_waiting_conns);
JSON_FIELDS(DatabaseConfig, host, port, user, password, name, ssl_mode, max_open_conns,
            max_idle_conns, conn_max_lifetime);
// project_id is text in Config even when the file gives a number. With multi_project on it must be
// empty and grant_required must not be false; otherwise it must lie between 1 and 4294967295.
JSON_FIELDS(PlatformConfig, callback_url, project_key, project_id, hmac_secret, heartbeat_interval,
            billing_report_url, billing_report_interval, billing_report_projects, replay_window,
            edge_token, edge_activation_code, multi_project, grant_required, max_hosted_projects);
JSON_FIELDS(EdgeConfig, command_sent_timeout, read_timeout_window, max_conns,
            max_conns_per_identity, msg_per_window, device_token_ttl, max_devices,
            activate_ip_per_window, activate_code_per_window, activate_rate_window);
// Load refuses zero or less for each of these limits, so 0 cannot be used to mean unlimited.
JSON_FIELDS(WSConfig, max_conns, max_conns_per_address, max_subscriptions, max_channel_bytes,
            max_queued_bytes);
JSON_FIELDS(CORSConfig, allow_origins);
// ProjectConfinement hides the whole folder that holds `file` from confined programs, not the log
// alone.
JSON_FIELDS(LogConfig, level, file, max_size, max_backups, max_age, compress);
JSON_FIELDS(ProjectConfig, name, company, description, server_path);
JSON_FIELDS(LLMRouterConfig, circuit_breaker_threshold, circuit_breaker_recovery,
            max_tokens_per_call, health_check_interval);
JSON_FIELDS(LLMProviderConfig, api_key, base_url, model, weight, input_cost, output_cost,
            max_tokens, request_timeout);
JSON_FIELDS(LLMConfig, router, deepseek, glm);
JSON_FIELDS(EmbeddingConfig, provider, api_key, base_url, model, dim, request_timeout);
// When upload_dir is empty, ProjectConfinement hides the default upload folders instead.
JSON_FIELDS(KnowledgeConfig, upload_dir, max_file_size, chunk_size, chunk_overlap, embed_batch_size,
            max_document_chunks, embedding);
JSON_FIELDS(LedgerConfig, ai_sql_timeout);
JSON_FIELDS(MetasoSearchConfig, api_key, base_url, scope, size);
JSON_FIELDS(SerperSearchConfig, api_key, base_url, gl, hl, num);
JSON_FIELDS(WebSearchConfig, provider, api_key, engine_id, base_url, max_results, metaso, serper);
// project_uid_base takes effect only with confine on and an engine that can change users (see
// ProjectUidBaseOf). max_disk bounds the size of a single file as well as the project's total.
JSON_FIELDS(AgentConfig, max_concurrent, schedule_interval, task_timeout, kestrix_binary,
            kestrix_timeout, kestrix_work_dir, workspace_root, confine, project_uid_base,
            project_user_claims, tmp_size, max_processes, max_memory, max_disk, max_files,
            kestrix_env);
JSON_FIELDS(EvolutionConfig, review_sense_enabled);
JSON_FIELDS(EventConfig, batch_size, flush_interval);
JSON_FIELDS(SchedulerConfig, enabled);
JSON_FIELDS(ImageProviderConfig, api_key, base_url, model);
JSON_FIELDS(MurekaConfig, api_key, base_url);
// The fields of pricing are declared in media_pricing.h. Its tiers are map keys, not fields, so a
// file can add one such as 8K.
JSON_FIELDS(MediaConfig, ark, openai, mureka, pricing);
JSON_FIELDS(BrowserConfig, enabled, timeout_sec, max_concurrent, domain_whitelist);
JSON_FIELDS(OutboundConfig, allowed_hosts);
JSON_FIELDS(BackupConfig, dir);
JSON_FIELDS(NotifyConfig, enabled, queue_size, min_interval, daily_limit_per_channel, max_retry,
            retry_backoff_secs, dedup_window);
JSON_FIELDS(CloudConfig, linode_token, tencent_secret_id, tencent_secret_key, ssh_user, enabled);
// A new section must be listed here as well as in Config. `file` and `unknown_keys` are left out
// because they describe the loading itself and are not settings.
JSON_FIELDS(Config, server, database, platform, edge, ws, cors, log, project, llm, knowledge,
            ledger, web_search, agent, evolution, event, scheduler, media, browser, outbound,
            backup, notify, cloud);

}  // namespace loom::corvane::config
