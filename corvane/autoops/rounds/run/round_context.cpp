#include "corvane/autoops/rounds/run/round_context.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/autoops/playbook.h"
#include "corvane/autoops/prompts.h"
#include "corvane/autoops/rounds/run/resources.h"

namespace loom::corvane::autoops {
namespace {

int64_t TimeLimitSeconds(const ScheduleTask& task, const ProjectConfigInfo& config) {
  for (const int64_t limit : {task.time_limit_sec, config.max_exec_sec}) {
    if (limit > 0) return std::min(limit, kMaxRoundSeconds);
  }
  return kMaxRoundSeconds;
}

}  // namespace

RoundContext BuildRoundContext(const Schedule& schedule, const ScheduleTask& task,
                               RoleRunConfig role, const ProjectConfigInfo& config) {
  const int64_t seconds = TimeLimitSeconds(task, config);
  const std::string prompt = fmt::format(
      "{}\n\n{}\n", BuildTaskPrompt(task, schedule, role.prompt, config.project_prompt),
      Render(resources::kRuntimeDirective,
             {{"seconds", std::to_string(seconds)}, {"minutes", std::to_string(seconds / 60)}}));
  return {.project_id = config.project_id,
          .round_id = crypto::ShortId("round-"),
          .task = task,
          .role = std::move(role),
          .prompt = task.use_test_playbook ? InjectTestPlaybook(prompt) : prompt,
          .time_limit = std::chrono::seconds(seconds)};
}

}  // namespace loom::corvane::autoops
