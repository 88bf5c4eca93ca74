#include "corvane/model/edge.h"

namespace loom::corvane::model {

const db::Table<EdgeClient>& EdgeClient::Table() {
  static const db::Table<EdgeClient> table{
      "edge_clients",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(client_id).Varchar(64).Unique().NotNull(),
          COLUMN(device_name).Varchar(128),
          COLUMN(version).Varchar(32),
          COLUMN(activation_code).Varchar(128).Hidden(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(conn_status).Varchar(32).Index().Default(EdgeConnStatus::kDisconnected),
          COLUMN(token_hash).Varchar(64).Index().Hidden(),
          COLUMN(token_issued_at),
          COLUMN(token_expires_at),
          COLUMN(revoked_at),
          COLUMN(last_seen_at),
          COLUMN(last_heartbeat_at),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

const db::Table<EdgeCommand>& EdgeCommand::Table() {
  static const db::Table<EdgeCommand> table{
      "edge_commands",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(command_id).Varchar(64).Unique().NotNull(),
          COLUMN(client_id).Varchar(64).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(command).Varchar(64).NotNull(),
          COLUMN(payload),
          COLUMN(callback_url).Varchar(512),
          COLUMN(status).Varchar(16).Index().Default(EdgeCommandStatus::kQueued),
          COLUMN(result),
          COLUMN(error),
          COLUMN(recover_count).Default(0),
          COLUMN(queued_at),
          COLUMN(sent_at),
          COLUMN(done_at),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

const db::Table<EdgeDocument>& EdgeDocument::Table() {
  static const db::Table<EdgeDocument> table{
      "edge_documents",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(doc_id).Varchar(64).Unique().NotNull(),
          COLUMN(client_id).Varchar(64).Index(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(file_hash).Varchar(64).Unique().NotNull(),
          COLUMN(file_name).Varchar(255),
          COLUMN(file_path).Varchar(512),
          COLUMN(file_size).Default(0),
          COLUMN(source_type).Varchar(32),
          COLUMN(doc_source).Varchar(64),
          COLUMN(kb_scope).Varchar(32),
          COLUMN(kb_id).Varchar(64).Index(),
          COLUMN(kb_doc_id).Varchar(64),
          COLUMN(clean_text),
          COLUMN(chunk_count).Default(0),
          COLUMN(status).Varchar(16).Index().Default(EdgeDocumentStatus::kStored),
          COLUMN(retry_count).Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
