#pragma once

#include "base/task/task_group.h"
#include "corvane/repository/meeting.h"
#include "corvane/service/knowledge/pipeline.h"
#include "corvane/service/meeting/analysis.h"

namespace loom::corvane::meeting {

// Analyses meetings in the background, and hands the result to their knowledge base. Failures end
// up in the meeting's row or in the log. Thread-safe.
class MeetingAnalyst {
 public:
  MeetingAnalyst(db::Database db, llm::Gateway& llm, const knowledge::KnowledgePipeline& pipeline)
      : meetings_(std::move(db)), llm_(llm), pipeline_(pipeline) {}

  // Does nothing to a meeting that is not pending.
  void Begin(std::string meeting_id);
  void Stop() { tasks_.Stop(); }

 private:
  void Process(const Context& ctx, std::string_view meeting_id) const;
  bool Claim(const Context& ctx, const model::Meeting& meeting) const;
  Result<Analysis> AnalyzeAndStore(const Context& ctx, const model::Meeting& meeting) const;
  void CreateActionItems(const Context& ctx, const model::Meeting& meeting,
                         const std::vector<ActionItem>& items) const;
  // Gives the id of the new document.
  Result<std::string> ImportToRAG(const Context& ctx, const model::Meeting& meeting,
                                  const Analysis& analysis) const;
  void Fail(const Context& ctx, std::string_view meeting_id, const Error& error) const;

  const repository::MeetingRepository meetings_;
  llm::Gateway& llm_;
  const knowledge::KnowledgePipeline& pipeline_;
  TaskGroup tasks_{"meeting-analysis"};
};

}  // namespace loom::corvane::meeting
