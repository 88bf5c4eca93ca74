/*
 * Stores share links, the sessions opened on them and a log of the questions asked. All three
 * tables carry share_id, which is unique only for the link itself, and a log row also names its
 * session. The limits are merely stored here; enforcing them is up to the code that answers
 * questions.
 */
#include "corvane/model/share.h"

namespace loom::corvane::model {

const db::Table<ShareConfig>& ShareConfig::Table() {
  // A SHA-256 hash is 32 bytes, or 64 hex characters, which fills token_hash exactly. Its unique
  // index lets a hashed token match one link at most. With the default limits, 10 questions a
  // minute use up the daily 100 in ten minutes. Unlike the limits, enabled has no default, so the
  // creator has to set it.
  static const db::Table<ShareConfig> table{
      "share_configs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(share_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index("idx_share_project").NotNull(),
          COLUMN(company_id).Varchar(64),
          COLUMN(name).Varchar(255),
          COLUMN(description),
          COLUMN(token_hash).Varchar(64).Unique().NotNull().Hidden(),
          COLUMN(token_hint).Varchar(8),
          COLUMN(kb_ids).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(enabled),
          COLUMN(rate_limit_per_min).Default(10),
          COLUMN(daily_limit).Default(100),
          COLUMN(expire_at),
          COLUMN(created_by).Varchar(64),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<ShareSession>& ShareSession::Table() {
  static const db::Table<ShareSession> table{
      "share_sessions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(session_id).Varchar(64).Unique().NotNull(),
          COLUMN(share_id).Varchar(64).Index("idx_session_share").NotNull(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<ShareUsageLog>& ShareUsageLog::Table() {
  // The status defaults to ok, which counts against the daily limit, so a failed question must be
  // logged as an error explicitly. Six decimals keep the small cost of a single question, such as
  // 0.000125 yuan.
  static const db::Table<ShareUsageLog> table{
      "share_usage_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(share_id).Varchar(64).Index("idx_usage_share").NotNull(),
          COLUMN(session_id).Varchar(64).Index(),
          COLUMN(ip).Varchar(64),
          COLUMN(user_agent).Varchar(512),
          COLUMN(question),
          COLUMN(answer_tokens).Default(0),
          COLUMN(input_tokens).Default(0),
          COLUMN(cost).Decimal(12, 6).Default(0),
          COLUMN(status).Varchar(16).Default(ShareUsageStatus::kOk),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
