#pragma once

#include <string_view>

#include "skerrit/model/client_state.h"
#include "skerrit/store/repository.h"

namespace loom::skerrit::store {

class ClientStateRepo : public Repository<model::ClientState> {
 public:
  using Repository::Repository;

  // Creates the row at the first start, and records the program's version at every one.
  Result<void> Init(std::string_view version) const;
  Result<void> UpdateStatus(std::string_view status) const;
  Result<void> NoteHeartbeat() const;

 private:
  db::Query<model::ClientState> Row() const { return All().WhereID(model::ClientState::kID); }
};

}  // namespace loom::skerrit::store
