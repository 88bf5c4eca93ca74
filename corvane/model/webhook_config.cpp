/*
 * Describes how outgoing webhooks are stored in PostgreSQL.
 */
#include "corvane/model/webhook_config.h"

namespace loom::corvane::model {

const db::Table<WebhookConfig>& WebhookConfig::Table() {
  // enabled declares no default, so a webhook created with false is not switched on by the insert,
  // as it would be with a default of true.
  static const db::Table<WebhookConfig> table{
      "webhook_configs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(url).Varchar(512).NotNull(),
          COLUMN(events).Jsonb().Default("[]"),
          COLUMN(secret_token).RequestOnly(),
          COLUMN(enabled),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
