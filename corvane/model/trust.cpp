/*
 * Describes how agent trust is stored in PostgreSQL, in three tables that refer to each other by
 * value. A profile holds an agent's present score and level, a rule holds the thresholds between
 * two levels, and an audit entry holds the values before and after one change. Profiles and audit
 * entries meet on project_id and agent_id, and rules are matched by project and level text.
 */
#include "corvane/model/trust.h"

namespace loom::corvane::model {

const db::Table<AgentTrustProfile>& AgentTrustProfile::Table() {
  // Giving both columns the same index name makes one unique index over the pair. An agent can
  // thus have a profile in several projects, but not two in the same one.
  static const db::Table<AgentTrustProfile> table{
      "agent_trust_profiles",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(project_id).Varchar(64).Unique("idx_agent_trust").NotNull(),
          COLUMN(agent_id).Varchar(64).Unique("idx_agent_trust").NotNull(),
          COLUMN(score).NotNull().Default(0),
          COLUMN(success_count).Default(0),
          COLUMN(failure_count).Default(0),
          COLUMN(last_error_at),
          COLUMN(last_error_msg).Varchar(512),
          COLUMN(last_success_at),
          COLUMN(trust_level).Varchar(16).Default(TrustLevel::kNone),
          COLUMN(pending_level_change).Default(false),
          COLUMN(requested_level).Varchar(16),
          COLUMN(level_change_reason).Varchar(512),
          COLUMN(level_change_request_at),
          COLUMN(notes),
      },
  };
  return table;
}

const db::Table<TrustEscalationRule>& TrustEscalationRule::Table() {
  // requires_human_approval defaults to true, and an insert treats false as not set. A rule
  // created with false therefore still requires approval; only a later update that names the
  // column turns it off.
  static const db::Table<TrustEscalationRule> table{
      "trust_escalation_rules",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(from_level).Varchar(16).NotNull(),
          COLUMN(to_level).Varchar(16).NotNull(),
          COLUMN(min_score).NotNull().Default(0),
          COLUMN(min_success_count).NotNull().Default(0),
          COLUMN(requires_human_approval).Default(true),
          COLUMN(description).Varchar(512),
      },
  };
  return table;
}

const db::Table<TrustAuditLog>& TrustAuditLog::Table() {
  // The scores declare no default, unlike the score of a profile, and the table has no column that
  // would mark an entry as updated or deleted.
  static const db::Table<TrustAuditLog> table{
      "trust_audit_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(created_at).Index(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(agent_id).Varchar(64).Index().NotNull(),
          COLUMN(change_type).Varchar(32).NotNull(),
          COLUMN(old_score),
          COLUMN(new_score),
          COLUMN(old_level).Varchar(16),
          COLUMN(new_level).Varchar(16),
          COLUMN(reason).Varchar(512),
          COLUMN(related_run_id).Varchar(64),
          COLUMN(approved_by).Varchar(64),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
