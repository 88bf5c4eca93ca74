#include "skerrit/store/client_state_repo.h"

namespace loom::skerrit::store {

Result<void> ClientStateRepo::Init(std::string_view version) const {
  model::ClientState state{.id = model::ClientState::kID, .version = std::string(version)};
  if (!Row().Exists().value_or(false)) return db().Create(Context::Background(), state);
  return UpdateExisting(Row(), {{"version", version}});
}

Result<void> ClientStateRepo::UpdateStatus(std::string_view status) const {
  db::Assignments changes = {{"conn_status", status}};
  if (status == model::ConnStatus::kConnected) changes.push_back({"last_connected", db().Now()});
  return UpdateExisting(Row(), changes);
}

Result<void> ClientStateRepo::NoteHeartbeat() const {
  return UpdateExisting(Row(), {{"last_heartbeat", db().Now()}});
}

}  // namespace loom::skerrit::store
