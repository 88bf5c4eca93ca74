#pragma once

#include <string_view>
#include <vector>

#include "skerrit/model/task_record.h"
#include "skerrit/store/repository.h"

namespace loom::skerrit::store {

class TaskRepo : public Repository<model::TaskRecord> {
 public:
  using Repository::Repository;

  // A second record of one task id is a unique violation.
  Result<void> Create(model::TaskRecord task) const;
  Result<model::TaskRecord> GetByTaskID(std::string_view task_id) const;
  Result<std::vector<model::TaskRecord>> ListRecent(int64_t limit) const;

  Result<void> UpdateStatus(std::string_view task_id, std::string_view status) const;
  Result<void> UpdateResult(std::string_view task_id, std::string_view status,
                            std::string_view result, std::string_view error) const;

 private:
  db::Query<model::TaskRecord> Row(std::string_view task_id) const {
    return All().Where("task_id = ?", task_id);
  }
};

}  // namespace loom::skerrit::store
