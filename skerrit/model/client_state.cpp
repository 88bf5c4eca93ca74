#include "skerrit/model/client_state.h"

namespace loom::skerrit::model {

const db::Table<ClientState>& ClientState::Table() {
  static const db::Table<ClientState> table{
      "client_state",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(conn_status).Varchar(32).Default(ConnStatus::kDisconnected),
          COLUMN(last_connected),
          COLUMN(last_heartbeat),
          COLUMN(version).Varchar(32),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::skerrit::model
