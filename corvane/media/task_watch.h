#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/log/log.h"
#include "base/task/ticker.h"
#include "corvane/media/task_book.h"

namespace loom::corvane::media {

// Follows a task at its provider for at most ten minutes, on the caller's thread.
struct TaskWatch {
  // Asks until an answer's `status` is one that `is_final` accepts, and gives that answer. A query
  // that fails is asked again. When the time is up, the task is recorded as timed out.
  template <typename Answer>
  Result<Answer> Await(const Context& ctx, const std::function<Result<Answer>()>& query,
                       bool (*is_final)(std::string_view status)) const {
    const Context limited = ctx.WithTimeout(10min, clock);
    for (Ticker ticker(clock, interval); ticker.Wait(limited);) {
      Result<Answer> answer = query();
      if (!answer) {
        log::Warn(
            fmt::format("{} task query failed (transient), this sync polling loop continues", kind),
            {{"error", answer.error()}, {"task_id", task_id}});
        continue;
      }
      log::Info(fmt::format("{} task polling", kind),
                {{"task_id", task_id}, {"status", answer->status}});
      if (is_final(answer->status)) return answer;
    }
    TRY(ctx.Check(), "{} generation cancelled", kind);
    Record({.status = model::MediaStatus::kTimeouted, .error = std::string(timeout_reason)});
    return Errorf("{} generation timeout (10min), task_id={}", kind, task_id);
  }

  void Record(const repository::MediaStatusUpdate& update) const {
    book.RecordStatus(project_id, task_id, update);
  }

  const TaskBook& book;
  Clock& clock;
  std::string_view kind;  // A model::MediaType.
  Duration interval;
  std::string_view timeout_reason;
  std::string project_id;
  std::string task_id;  // The provider's.
};

}  // namespace loom::corvane::media
