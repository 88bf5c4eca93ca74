#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// A public link through which visitors question a project's knowledge.
struct ShareConfig {
  uint64_t id = 0;
  std::string share_id;
  std::string project_id;
  std::string company_id;
  std::string name;
  std::string description;
  std::string token_hash;  // SHA-256 in lower-case hex; the token itself is never stored.
  std::string token_hint;  // The token's first four characters.
  std::string kb_ids;      // JSON list of the knowledge bases a visitor's questions may use.
  bool enabled = false;
  int64_t rate_limit_per_min = 0;
  int64_t daily_limit = 0;
  std::optional<Time> expire_at;  // Absent if the link never expires.
  std::string created_by;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ShareConfig>& Table();
};

// One visitor's session on a share link.
struct ShareSession {
  uint64_t id = 0;
  std::string session_id;
  std::string share_id;
  std::string project_id;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ShareSession>& Table();
};

// Only answered questions count against the daily limit.
struct ShareUsageStatus {
  static constexpr auto kOk = "ok";
  static constexpr auto kError = "error";
};

// One question asked through a share link.
struct ShareUsageLog {
  uint64_t id = 0;
  std::string share_id;
  std::string session_id;
  std::string ip;
  std::string user_agent;
  std::string question;
  int64_t answer_tokens = 0;
  int64_t input_tokens = 0;
  double cost = 0;     // In yuan.
  std::string status;  // A ShareUsageStatus.
  Time created_at;

  static const db::Table<ShareUsageLog>& Table();
};

}  // namespace loom::corvane::model
