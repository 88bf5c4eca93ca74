#pragma once

#include <functional>
#include <string>

#include "corvane/agent/org/resource/resource_governor.h"
#include "corvane/agent/runtime/cli/kestrix_runner.h"
#include "corvane/agent/runtime/queue/task_journal.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::agent {

// Gives the text to put before a task's goal or system prompt, or empty text.
using KBContextHook = std::function<std::string(const Context&, const model::TaskQueue&)>;

// Does the work of one queued task, by one model call or by the coding agent, unless its project's
// budget is in meltdown. Thread-safe.
class TaskExecutor {
 public:
  TaskExecutor(KestrixRunner& kestrix, llm::Gateway& llm, ResourceGovernor& governor,
               TaskJournal journal, KBContextHook knowledge)
      : kestrix_(kestrix),
        llm_(llm),
        governor_(governor),
        journal_(std::move(journal)),
        knowledge_(std::move(knowledge)) {}

  // Gives the task's result object. Ends with `ctx`.
  Result<Json> Execute(const Context& ctx, const model::TaskQueue& task) const;
  // Kills the task's child process, if it has one.
  void Stop(const std::string& task_id) const { kestrix_.Stop(task_id); }

 private:
  Result<Json> ExecuteBuildTask(const Context& ctx, const model::TaskQueue& task) const;
  Result<Json> ExecuteLLMTask(const Context& ctx, const model::TaskQueue& task) const;
  Result<void> CheckBudget(const Context& ctx, const model::TaskQueue& task) const;
  // `note` is logged when there was knowledge to add.
  std::string WithKnowledge(const Context& ctx, const model::TaskQueue& task, std::string prompt,
                            std::string_view note) const;
  void RecordConsumption(const Context& ctx, const model::TaskQueue& task,
                         const llm::Answer& answer) const;

  KestrixRunner& kestrix_;
  llm::Gateway& llm_;
  ResourceGovernor& governor_;
  const TaskJournal journal_;
  const KBContextHook knowledge_;
};

}  // namespace loom::corvane::agent
