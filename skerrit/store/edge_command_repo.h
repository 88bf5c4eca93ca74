#pragma once

#include <string_view>
#include <vector>

#include "skerrit/model/edge_command.h"
#include "skerrit/store/repository.h"

namespace loom::skerrit::store {

inline constexpr Sentinel kErrInvalidTransition{"unsupported data"};

class EdgeCommandRepo : public Repository<model::EdgeCommand> {
 public:
  using Commands = std::vector<model::EdgeCommand>;
  using Repository::Repository;

  // A second command of one id is a unique violation.
  Result<void> Create(model::EdgeCommand& command) const;
  Result<model::EdgeCommand> GetByCommandID(std::string_view command_id) const;
  // A limit outside 1 to 100 means 50 pending or 20 recent commands.
  Result<Commands> ListPending(int64_t limit) const;
  Result<Commands> ListRecent(int64_t limit) const;

  // kErrInvalidTransition when the current status does not allow `status`, and "record not found"
  // when somebody else changed it first.
  Result<void> UpdateStatus(std::string_view command_id, std::string_view status) const;
  Result<void> UpdateProgress(std::string_view command_id, int64_t percent) const;
  // Ends an execution with the status, output, result and error of `command`, from any status.
  Result<void> UpdateResult(const model::EdgeCommand& command) const;

  // Fails every open command with `reason`, and gives them as they were.
  Result<Commands> RecoverInterrupted(std::string_view reason) const;
  // Gives the number of commands that were queued.
  Result<int64_t> CancelPending() const;

 private:
  db::Query<model::EdgeCommand> Row(std::string_view command_id) const {
    return All().Where("command_id = ?", command_id);
  }
  db::Query<model::EdgeCommand> Queued() const {
    return All().Where("status = ?", model::CommandStatus::kQueued);
  }
};

}  // namespace loom::skerrit::store
