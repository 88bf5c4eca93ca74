#pragma once

#include <functional>

#include "base/task/task_group.h"
#include "corvane/model/edge.h"
#include "corvane/service/knowledge/pipeline.h"

namespace loom::corvane::knowledge {

// Ingests a stored edge document and, on success, marks its row.
using EdgeDocRetryFunc = std::function<Result<void>(const Context&, const model::EdgeDocument&)>;

// Keeps the knowledge healthy unasked: it retires idle guided sessions, reclaims documents whose
// processing stopped half-way, processes those that wait or have failed, and corrects the counters.
// It meets other actors only through conditional updates.
class KBMaintenanceWorker {
 public:
  KBMaintenanceWorker(db::Database db, const KnowledgePipeline& pipeline, Clock& clock)
      : db_(std::move(db)), pipeline_(pipeline), clock_(clock) {}

  // Before Start.
  void SetEdgeRetry(EdgeDocRetryFunc retry) { edge_retry_ = std::move(retry); }

  // A pass at once, and one every ten minutes.
  void Start();
  void Stop();

  // One pass. Failures are logged.
  void RunOnce(const Context& ctx) const;

 private:
  enum class Attempt { kSkipped, kRetried, kGivenUp };

  Result<void> SweepAbandonedSessions(const Context& ctx) const;
  Result<void> ReclaimStuckDocuments(const Context& ctx) const;
  Result<void> RetryFailedDocuments(const Context& ctx) const;
  Attempt RetryDocument(const Context& ctx, const model::KnowledgeDocument& document) const;
  Attempt RecordFailure(const Context& ctx, const model::KnowledgeDocument& document,
                        const Error& failure) const;
  Result<void> RetryStoredEdgeDocuments(const Context& ctx) const;
  Attempt RetryEdgeDocument(const Context& ctx, const model::EdgeDocument& document) const;
  Result<void> ReconcileCounts(const Context& ctx) const;

  // The rows that have attempts left and were not touched of late.
  template <typename R>
  db::Query<R> DueForRetry(const Context& ctx) const;

  const db::Database db_;
  const KnowledgePipeline& pipeline_;
  Clock& clock_;
  EdgeDocRetryFunc edge_retry_;
  TaskGroup tasks_{"kb-maintenance"};
};

}  // namespace loom::corvane::knowledge
