// The stops that survive a restart. A guard pause holds a project until a person lifts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/project_rows.h"
#include "corvane/llm/router.h"

namespace loom::corvane::autoops {

// Keeps the first 80 characters of the reason, and replaces an earlier one.
Result<void> SetGuardPause(const ProjectRows& rows, std::string_view reason);

// Also resets what led to the pause, so that the project does not fall straight back into it. When
// only a reset fails, the call fails and the pause stays lifted.
Result<void> ClearGuardPause(const ProjectRows& rows, llm::Router& router);

Result<std::vector<std::string>> GuardPausedProjects(const Context& ctx, const db::Database& db);

// The one reason that is read again: lifting it forgives the task that it names.
std::string RejectLimitReason(std::string_view task_id, int64_t rejections);
std::optional<std::string> TaskOfRejectLimitReason(std::string_view reason);

// Ends the degrade mode that failed reviews began, unless the project's budget calls for it too.
void ClearReviewDegrade(const ProjectRows& rows, llm::Router& router);

// Stores "paused" or "stopped" for a project that is still active.
Result<void> WriteHaltStatus(const ProjectRows& rows, std::string_view status);

}  // namespace loom::corvane::autoops
