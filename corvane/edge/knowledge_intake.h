#pragma once

#include "corvane/model/edge.h"
#include "corvane/service/knowledge/pipeline.h"

namespace loom::corvane::edge {

// Puts delivered documents into the knowledge base that they name, which must be one of the served
// project. Thread-safe.
class KnowledgeIntake {
 public:
  KnowledgeIntake(db::Database db, const knowledge::KnowledgePipeline& pipeline,
                  std::string project_id, const Clock& clock)
      : db_(std::move(db)),
        pipeline_(pipeline),
        project_id_(std::move(project_id)),
        clock_(clock) {}

  // The first attempt, during the upload. On success `document` has its chunk count; a failure is
  // logged and left to the retries.
  void IngestDelivery(const Context& ctx, model::EdgeDocument& document,
                      std::string_view title) const;

  // A later attempt, for the knowledge maintenance. The row is marked ingested once the document is
  // in its base, even if `ctx` has ended by then.
  Result<void> RetryStoredDocument(const Context& ctx, model::EdgeDocument document) const;

 private:
  struct Content {
    std::string name;
    std::string bytes;
  };

  Result<void> Ingest(const Context& ctx, model::EdgeDocument& document,
                      std::string_view title) const;
  Result<model::KnowledgeBase> FindOwnBase(const Context& ctx, std::string_view kb_id) const;
  Result<Content> ChooseContent(const model::EdgeDocument& document, std::string_view title) const;
  Result<void> MarkIngested(const Context& ctx, const model::EdgeDocument& document) const;

  const db::Database db_;
  const knowledge::KnowledgePipeline& pipeline_;
  const std::string project_id_;
  const Clock& clock_;
};

}  // namespace loom::corvane::edge
