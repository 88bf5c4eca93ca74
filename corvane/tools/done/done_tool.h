#pragma once

#include "corvane/autoops/done_signal_store.h"
#include "corvane/llm/tool_registry.h"

namespace loom::corvane::tools {

inline constexpr auto kReportTaskDone = "report_task_done";

// Registers the tool by which an agent, inside an auto-ops round, declares its task done and names
// the evidence. The declaration goes to acceptance; it changes no task. `store` must outlive the
// tool's calls.
void RegisterDoneTools(llm::ToolRegistry& registry, autoops::DoneSignalStore& store);

}  // namespace loom::corvane::tools
