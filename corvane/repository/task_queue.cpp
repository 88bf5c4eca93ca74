/*
 * Counts the queue's rows with the given status inside the database; a status that no row has
 * gives 0.
 */
#include "corvane/repository/task_queue.h"

#include "corvane/model/task_queue.h"

namespace loom::corvane::repository {

Result<int64_t> TaskQueueRepository::CountByStatus(const Context& ctx,
                                                   std::string_view status) const {
  return db_.From<model::TaskQueue>(ctx).Where("status = ?", status).Count();
}

}  // namespace loom::corvane::repository
