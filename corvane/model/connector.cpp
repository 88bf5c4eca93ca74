#include "corvane/model/connector.h"

namespace loom::corvane::model {

const db::Table<Connector>& Connector::Table() {
  static const db::Table<Connector> table{
      "connectors",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(connector_id).Varchar(64).Unique("idx_connector_id_version").NotNull(),
          COLUMN(version).Unique("idx_connector_id_version").NotNull(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(type).Varchar(32).Index().NotNull(),
          COLUMN(protocol).Varchar(16).NotNull().Default(ConnectorProtocol::kMcp),
          COLUMN(description),
          COLUMN(tool_definitions).Jsonb(),
          COLUMN(config).Jsonb().Hidden(),
          COLUMN(permission).Varchar(16).Default(PermissionMode::kRead),
          COLUMN(data_scope),
          COLUMN(review_policy),
          COLUMN(status).Varchar(16).Index().Default(ConnectorStatus::kInactive),
          COLUMN(last_error),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<ConnectorVersion>& ConnectorVersion::Table() {
  static const db::Table<ConnectorVersion> table{
      "connector_versions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(connector_id).Varchar(64).Index().NotNull(),
          COLUMN(version).NotNull(),
          COLUMN(name).Varchar(128),
          COLUMN(type).Varchar(32),
          COLUMN(config_snapshot).Jsonb().Hidden(),
          COLUMN(tool_definitions).Jsonb(),
          COLUMN(permission_config).Jsonb().Hidden(),
          COLUMN(status).Varchar(16).Default(ConnectorVersionStatus::kActive),
          COLUMN(created_by).Varchar(64),
          COLUMN(note),
          COLUMN(created_at),
      },
  };
  return table;
}

const db::Table<ConnectorAuditLog>& ConnectorAuditLog::Table() {
  static const db::Table<ConnectorAuditLog> table{
      "connector_audit_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(connector_id).Varchar(64).Index().NotNull(),
          COLUMN(agent_id).Varchar(64).Index(),
          COLUMN(task_id).Varchar(64).Index(),
          COLUMN(action).Varchar(64).NotNull(),
          COLUMN(direction).Varchar(16).Default(ToolDirection::kRead),
          COLUMN(status).Varchar(16).Default(ConnectorCallStatus::kPending),
          COLUMN(request).Jsonb().OmitEmpty(),
          COLUMN(response).Jsonb().OmitEmpty(),
          COLUMN(raw_request).Hidden(),
          COLUMN(params_sha256).Varchar(64).Hidden(),
          COLUMN(reviewer_id).Varchar(64),
          COLUMN(reviewed_at).Index(),
          COLUMN(review_note),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

const db::Table<AgentConnector>& AgentConnector::Table() {
  static const db::Table<AgentConnector> table{
      "agent_connectors",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(agent_id).Varchar(64).Unique("idx_agent_connector").NotNull(),
          COLUMN(connector_id).Varchar(64).Unique("idx_agent_connector").NotNull(),
          COLUMN(scope),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
