#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/media/pricing.h"
#include "corvane/model/media_task.h"
#include "corvane/repository/media_billing.h"
#include "corvane/repository/media_task.h"

namespace loom::corvane::media {

// For whom something is generated.
struct Requester {
  std::string project_id;
  std::string created_by;  // A user id; empty for a model's tool call.
};

// Room held for the record of one generation (TaskBook::Admit), given back unless the generation is
// recorded. Move-only.
class Admission {
 public:
  Admission(const config::RowRoom& rows, std::string project_id, uint64_t bytes)
      : rows_(&rows), project_id_(std::move(project_id)), bytes_(bytes) {}
  Admission(Admission&& other) noexcept
      : rows_(std::exchange(other.rows_, nullptr)),
        project_id_(std::move(other.project_id_)),
        bytes_(other.bytes_) {}
  Admission& operator=(Admission&&) = delete;
  ~Admission() {
    if (rows_ != nullptr) rows_->Settle(project_id_, bytes_, false);
  }

  // The generation was recorded, with what was held for it.
  void Recorded() {
    if (rows_ != nullptr) std::exchange(rows_, nullptr)->Settle(project_id_, bytes_, true);
  }

 private:
  const config::RowRoom* rows_;  // Null once settled.
  std::string project_id_;
  uint64_t bytes_;
};

// Records every generation in `media_tasks` and books its cost, once. The provider has charged by
// then, so these writes follow no caller's context and fail no caller: trouble is logged.
// Thread-safe.
class TaskBook {
 public:
  TaskBook(const db::Database& db, const PriceList& prices, const config::RowRoom& rows)
      : tasks_(db), ledger_(db), prices_(prices), rows_(rows) {}

  // Room in `rows` for the record of a generation that is yet to be asked of the provider, which
  // keeps its `prompt`: a project that it would take past its bound is refused before anything is
  // generated. The room is held until the generation is recorded, or given back.
  Result<Admission> Admit(const Context& ctx, const Requester& requester,
                          std::string_view prompt) const;

  // Images are finished when they are recorded, and are booked at once. `task` brings the prompt,
  // the first file, the tier and the count.
  void AuditImageSuccess(const Requester& requester, model::MediaTask task) const;

  // Videos and music are recorded without a price, and booked at the price in force when they are
  // first reported to have succeeded. Gives the task's local id.
  std::string RecordSubmit(const Requester& requester, model::MediaTask task) const;
  void RecordStatus(std::string_view project_id, std::string_view provider_task_id,
                    const repository::MediaStatusUpdate& update) const;

  // Code 4000 unless the project submitted that task.
  Result<void> RequireOwnTask(const Context& ctx, std::string_view project_id,
                              std::string_view provider_task_id) const;

  const repository::MediaTaskRepository& tasks() const { return tasks_; }

 private:
  void BillTask(const model::MediaTask& task) const;
  // Fills in the unit price, unless it has one, and the cost.
  void Price(model::MediaTask& task) const;

  const repository::MediaTaskRepository tasks_;
  const repository::MediaBillingRepository ledger_;
  const PriceList& prices_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::media
