/*
 * Runs a periodic pass of upkeep over guided sessions, knowledge documents and edge documents.
 * RunOnce takes the steps in a fixed order: the session sweep and the reclaiming of stuck
 * documents stand alone, while the two retry rounds and the count reconciliation form a chain that
 * ends at the first failure. Both retry rounds pick their rows through DueForRetry and charge
 * failed attempts to the row's retry_count, which limits how often a row comes back. Shutdown
 * arrives through the context, and an attempt that it interrupts is not charged.
 */
#include "corvane/service/knowledge/maintenance.h"

#include "base/core/duration.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/model/guided_session.h"

namespace loom::corvane::knowledge {
namespace {

using model::DocumentStatus, model::EdgeDocument, model::KnowledgeDocument;

constexpr Duration kPassPeriod = 10min;
constexpr Duration kSessionIdleLimit = 7 * 24h;
// Must exceed the longest time that a live processing leaves its row untouched, since the age of
// updated_at is the only sign of being stuck.
constexpr Duration kStuckLimit = 30min;
constexpr Duration kRetryPause = 60s;
// Counts charged failures: a row is still due with a retry_count of 0, 1 or 2, and the third
// failure ends its retries.
constexpr int64_t kMaxAttempts = 3;
constexpr int64_t kEdgeDocumentsPerPass = 50;

}  // namespace

void KBMaintenanceWorker::Start() {
  tasks_.Every(
      clock_, kPassPeriod, [this](const Context& ctx) { RunOnce(ctx); },
      TaskGroup::FirstRun::kAtOnce);
}

void KBMaintenanceWorker::Stop() {
  tasks_.Stop();
  log::Info("kb maintenance worker stopped");
}

void KBMaintenanceWorker::RunOnce(const Context& ctx) const {
  // A step that the shutdown cut off has not failed.
  const auto passed = [&ctx](const Result<void>& step, std::string_view complaint) {
    // The context is tested first, so after a shutdown nothing is logged and the result is false,
    // which also ends the chain below.
    return !ctx.Done() && log::WarnIfFailed(step, complaint);
  };
  passed(SweepAbandonedSessions(ctx), "kb maintenance: sweep abandoned sessions failed");
  passed(ReclaimStuckDocuments(ctx), "kb maintenance: reclaim stuck documents failed");
  // Each step of this chain runs only if the one before it passed. The counts come last, so that
  // they are reconciled after the rounds that may change documents.
  if (passed(RetryFailedDocuments(ctx), "kb maintenance: retry failed documents failed") &&
      passed(RetryStoredEdgeDocuments(ctx), "kb maintenance: retry stored edge documents failed")) {
    passed(ReconcileCounts(ctx), "kb maintenance: reconcile kb counts failed");
  }
}

// Callers add the statuses that they handle; without them, finished rows would match as well.
template <typename R>
db::Query<R> KBMaintenanceWorker::DueForRetry(const Context& ctx) const {
  // A row updated 59 seconds ago waits for a later pass, while one updated 61 seconds ago is due
  // if it has attempts left.
  return db_.From<R>(ctx).Where("retry_count < ? AND updated_at < ?", kMaxAttempts,
                                clock_.Now() - kRetryPause);
}

Result<void> KBMaintenanceWorker::SweepAbandonedSessions(const Context& ctx) const {
  // The age is tested within the update itself, so there is no gap between finding a session idle
  // and marking it.
  const int64_t abandoned =
      TRY(db_.From<model::GuidedSession>(ctx)
              .Where("status = ? AND updated_at < ?", model::GuidedSessionStatus::kActive,
                     clock_.Now() - kSessionIdleLimit)
              .Update({{"status", model::GuidedSessionStatus::kAbandoned}}));
  if (abandoned > 0) {
    log::Info("kb maintenance: abandoned guided sessions marked", {{"abandoned", abandoned}});
  }
  return {};
}

Result<void> KBMaintenanceWorker::ReclaimStuckDocuments(const Context& ctx) const {
  const std::vector<std::string> intermediate = {
      DocumentStatus::kProcessing, DocumentStatus::kParsing, DocumentStatus::kParsed,
      DocumentStatus::kChunking, DocumentStatus::kEmbedding};
  // Both updates below narrow this query by retry_count, so a row falls under one of them: with
  // two failures charged it becomes kError and can be retried, with three it becomes kFailed.
  const auto stuck = db_.From<KnowledgeDocument>(ctx).Where(
      "status IN ? AND updated_at < ?", intermediate, clock_.Now() - kStuckLimit);
  const std::string reason =
      fmt::format("中间态卡死超过 {}，超时回收为可重试（KB-02）", FormatDuration(kStuckLimit));

  const int64_t reclaimed =
      TRY(stuck.Where("retry_count < ?", kMaxAttempts)
              .Update({{"status", DocumentStatus::kError}, {"error_message", reason}}));
  const int64_t given_up =
      TRY(stuck.Where("retry_count >= ?", kMaxAttempts)
              .Update({{"status", DocumentStatus::kFailed},
                       {"error_message", reason + "；重试次数已耗尽，置终态"}}));
  if (reclaimed + given_up > 0) {
    log::Info("kb maintenance: stuck intermediate documents reclaimed",
              {{"reclaimed", reclaimed}, {"terminal_failed", given_up}});
  }
  return {};
}

Result<void> KBMaintenanceWorker::RetryFailedDocuments(const Context& ctx) const {
  // Until the pipeline can embed, documents wait with their retry_count untouched.
  if (!pipeline_.CanEmbed()) return {};
  // A retry is told by the document's id and count; its other columns may be long.
  const auto due =
      TRY(DueForRetry<KnowledgeDocument>(ctx)
              .Where("status IN (?, ?)", DocumentStatus::kUploaded, DocumentStatus::kError)
              .Select("id, doc_id, retry_count")
              .Find());
  int64_t retried = 0;
  int64_t given_up = 0;
  for (const auto& document : due) {
    // At shutdown this leaves the round with an error, which RunOnce keeps out of the log.
    TRY(ctx.Check());
    const Attempt attempt = RetryDocument(ctx, document);
    // kRetried stands for a success as well as for a charged failure with attempts left, so the
    // given-up documents are a part of the retried ones.
    if (attempt != Attempt::kSkipped) ++retried;
    if (attempt == Attempt::kGivenUp) ++given_up;
  }
  if (retried > 0) {
    log::Info("kb maintenance: document retry round done",
              {{"retried", retried}, {"terminal_failed", given_up}});
  }
  return {};
}

KBMaintenanceWorker::Attempt KBMaintenanceWorker::RetryDocument(
    const Context& ctx, const KnowledgeDocument& document) const {
  const auto processed = pipeline_.ProcessDocument(ctx, document.doc_id);
  if (processed) return Attempt::kRetried;
  // Tested before the error is looked at: a processing cut off by shutdown fails too, but must not
  // cost the document an attempt.
  if (ctx.Done()) return Attempt::kSkipped;
  if (processed.error().Is(kErrDocProcessingConflict)) {
    log::Info("kb maintenance: document claimed by another entry, skip",
              {{"doc_id", document.doc_id}});
    return Attempt::kSkipped;
  }
  return RecordFailure(ctx, document, processed.error());
}

KBMaintenanceWorker::Attempt KBMaintenanceWorker::RecordFailure(const Context& ctx,
                                                                const KnowledgeDocument& document,
                                                                const Error& failure) const {
  // With a retry_count of 1 this is the second failure and the document goes to kError; with 2 it
  // is the third, and the document goes to kFailed.
  const int64_t attempts = document.retry_count + 1;
  const bool exhausted = attempts >= kMaxAttempts;
  const log::Fields about = {{"doc_id", document.doc_id}, {"retry_count", attempts}};

  // The listed row carries no status and may be old by now, so the change below starts from a
  // fresh read.
  const auto current = pipeline_.store().GetDocument(ctx, document.doc_id);
  if (!log::WarnIfFailed(
          current, "kb maintenance: reload document before status overwrite failed, skip", about)) {
    return Attempt::kSkipped;
  }
  // A final status set elsewhere stands; overwriting kReady with kError would send a finished
  // document back into the retries.
  if (IsOneOf(current->status, {DocumentStatus::kReady, DocumentStatus::kFailed})) {
    log::Info("kb maintenance: document finalized by another actor, skip status overwrite", about);
    return Attempt::kSkipped;
  }
  // Passing the status just read makes the change conditional: if another actor moves the document
  // in between, the result is false and nothing is charged.
  const auto ours = pipeline_.store().AdvanceDocumentStatus(
      ctx, document.doc_id, current->status,
      exhausted ? DocumentStatus::kFailed : DocumentStatus::kError, failure.text());
  if (!log::WarnIfFailed(ours, "kb maintenance: advance document status failed, skip", about)) {
    return Attempt::kSkipped;
  }
  if (!*ours) {
    log::Info("kb maintenance: lost document ownership (status changed), skip", about);
    return Attempt::kSkipped;
  }

  if (exhausted) log::Warn("kb maintenance: document marked failed (retries exhausted)", about);
  // Comes after the status is won, so that an actor who lost the document does not touch its
  // count. If this write fails, the attempt goes uncharged, but an exhausted document is already
  // kFailed and stays out of the rounds.
  log::WarnIfFailed(
      db_.From<KnowledgeDocument>(ctx).WhereID(document.id).Update({{"retry_count", attempts}}),
      "kb maintenance: update retry_count failed", about);
  return exhausted ? Attempt::kGivenUp : Attempt::kRetried;
}

Result<void> KBMaintenanceWorker::RetryStoredEdgeDocuments(const Context& ctx) const {
  // The callback is optional. Without it the step passes, so that the counts are still reconciled.
  if (!edge_retry_) return {};
  // A document's clean text may be long: the pass finds the documents by their ids, and reads
  // one whole at a time.
  const auto due = TRY(DueForRetry<EdgeDocument>(ctx)
                           .Where("status = ? AND kb_id <> ''", model::EdgeDocumentStatus::kStored)
                           .Order("id")
                           .Limit(kEdgeDocumentsPerPass)
                           .Pluck<uint64_t>("id"));
  int64_t given_up = 0;
  for (const uint64_t id : due) {
    TRY(ctx.Check());
    // The row may have gone since its id was listed; it is then passed over.
    const auto document = TRY(db_.From<EdgeDocument>(ctx).WhereID(id).FirstOrNone());
    if (document && RetryEdgeDocument(ctx, *document) == Attempt::kGivenUp) ++given_up;
  }
  if (!due.empty()) {
    log::Info("kb maintenance: stored edge documents retry round done",
              {{"retried", due.size()}, {"terminal_failed", given_up}});
  }
  return {};
}

KBMaintenanceWorker::Attempt KBMaintenanceWorker::RetryEdgeDocument(
    const Context& ctx, const EdgeDocument& document) const {
  const auto ingested = edge_retry_(ctx, document);
  if (ingested) return Attempt::kRetried;
  if (ctx.Done()) return Attempt::kSkipped;

  const int64_t attempts = document.retry_count + 1;
  const bool exhausted = attempts >= kMaxAttempts;
  const log::Fields about = {{"doc_id", document.doc_id}, {"retry_count", attempts}};
  log::WarnIfFailed(ingested,
                    exhausted
                        ? "kb maintenance: stored edge document marked failed (retries exhausted)"
                        : "kb maintenance: stored edge document retry failed",
                    about);
  // Before the last attempt the status stays kStored, so that a later pass finds the row again.
  // The final status goes into the same update as the count, so the two cannot come apart.
  db::Assignments changes = {{"retry_count", attempts}};
  if (exhausted) changes.push_back({"status", model::EdgeDocumentStatus::kFailed});
  log::WarnIfFailed(db_.From<EdgeDocument>(ctx).WhereID(document.id).Update(changes),
                    "kb maintenance: update edge document retry_count failed", about);
  return exhausted ? Attempt::kGivenUp : Attempt::kRetried;
}

Result<void> KBMaintenanceWorker::ReconcileCounts(const Context& ctx) const {
  if (const int64_t corrected = TRY(pipeline_.store().ReconcileKBCounts(ctx)); corrected > 0) {
    log::Info("kb maintenance: kb counts reconciled", {{"corrected", corrected}});
  }
  return {};
}

}  // namespace loom::corvane::knowledge
