#pragma once

#include <string>
#include <vector>

#include "base/db/database.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/model/task_queue.h"

namespace loom::corvane::agent {

// Looks up what the knowledge bases that a task names say about it. A base of another project is
// never searched. Thread-safe and cheap to copy.
class KnowledgeContext {
 public:
  KnowledgeContext(db::Database db, const llm::EmbeddingRouter& embeddings)
      : db_(std::move(db)), embeddings_(embeddings) {}

  // A text to put before the task's prompt; empty when nothing is found, for whatever reason.
  std::string operator()(const Context& ctx, const model::TaskQueue& task) const;

 private:
  std::vector<std::string> BasesOf(const Context& ctx, const model::TaskQueue& task) const;

  db::Database db_;
  const llm::EmbeddingRouter& embeddings_;
};

}  // namespace loom::corvane::agent
