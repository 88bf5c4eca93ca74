/*
 * Carries out one review, from the project's state to its next schedule. ExecuteReview builds the
 * prompt, lets Review ask the model and turn the answer into a schedule through Replan, then
 * rebinds roles that name no active agent and resets the counters. With no model configured, the
 * current schedule goes through the same Adopt step as an echoed document. A failure carries a
 * subcode for its step and leaves the caller's schedule untouched.
 */
#include "corvane/autoops/governance/review/review_processor.h"

#include <algorithm>

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/review/replan.h"
#include "corvane/autoops/governance/review/review_context.h"
#include "corvane/autoops/prompts.h"
#include "corvane/llm/router.h"

namespace loom::corvane::autoops {
namespace {

// Covers building the prompt and waiting for the model together, since the bounded context is made
// before both. Role repair runs afterwards on the caller's own context.
constexpr Duration kReviewLimit = 600s;
constexpr size_t kLoggedOutputChars = 200;
constexpr auto kManagerRole =
    "你是一个项目管理者，负责审视项目全局并重排任务优先级与时间片分配。"
    "请严格按照 review 协议产出 XML 格式的输出。";

// One review's way from the prompt to a schedule. Each failure is logged where it is met.
class Review {
 public:
  using Outcome = std::expected<Schedule, ReviewFailure>;

  Review(std::string_view project_id, const Schedule& current, int64_t round_no)
      : project_id_(project_id), current_(current), round_no_(round_no) {}

  // The checks go from the outside in: the call, the stream, the clock, empty content, then the
  // block. Each relies on the ones before it, and their order decides which subcode is reported
  // when several would fit.
  Outcome Ask(const Context& ctx, llm::Gateway& gateway, const std::string& prompt) const {
    const llm::Payer payer{.project_id = project_id_, .round_id = llm::RoundIDFromCtx(ctx)};
    const auto answer =
        gateway.Call(ctx, {"review", payer, prompt},
                     {.messages = {llm::SystemMessage(kManagerRole), llm::UserMessage(prompt)},
                      .max_tokens = 8192,
                      .temperature = 0.3,
                      .thinking_enabled = true,
                      .reasoning_effort = "high",
                      .task_type = llm::TaskType::kComplexReasoning});
    if (!answer) {
      // An expired or cancelled context explains the error better than the error itself, so it
      // takes precedence over llm_call.
      return Failed(ctx.Done() ? ReviewSubcode::kTimeout : ReviewSubcode::kLLMCall, answer.error(),
                    "review LLM call failed");
    }
    if (!answer->outcome) {
      const Error& error = answer->outcome.error();
      // The stream can report a deadline of its own while this context still has time left; that
      // counts as a timeout too.
      const bool late = ctx.Done() || error.Is(ErrorKind::kDeadline);
      return Failed(late ? ReviewSubcode::kTimeout : ReviewSubcode::kLLMStream, error,
                    "review LLM stream error");
    }
    // A complete answer that arrives after the limit is dropped, even if its plan is good.
    if (const auto in_time = ctx.Check(); !in_time) {
      return Failed(ReviewSubcode::kTimeout, in_time.error(),
                    "review LLM exceeded review timeout window");
    }
    // Must come before the search for a block, or an empty answer would be reported as no_xml.
    if (answer->content.empty()) return EmptyOutput(*answer, prompt);
    const auto block = ExtractXMLBlock(answer->content);
    return block ? Adopt(ReviewDocument::Parse(*block)) : NoBlock(*answer);
  }

  // Takes a parse result, failed or not, so both kinds of rejection end in invalid_xml. The prefix
  // 非法XML marks text that could not be read; an error from Replan, such as a repeated id, comes
  // without it.
  Outcome Adopt(const Result<ReviewDocument>& document) const {
    auto next = document ? Replan(*document, current_) : document.error().Wrap("非法XML");
    if (next) return std::move(*next);
    return Failed(ReviewSubcode::kInvalidXML, next.error(), "review XML 校验失败，本轮重排不生效");
  }

 private:
  Outcome EmptyOutput(const llm::Answer& answer, std::string_view prompt) const {
    // Usage may be absent, in which case default values are logged. The token counts stand beside
    // finish_reason so that a budget spent on reasoning can be told from a model that gave
    // nothing.
    const llm::Usage usage = answer.usage.value_or(llm::Usage());
    return Failed(ReviewSubcode::kEmptyOutput, Error("review returned empty output"),
                  "review 产出空内容（思考链可能吃满 max_tokens，或模型未响应）",
                  {{"finish_reason", answer.finish_reason},
                   {"prompt_len", prompt.size()},
                   {"reasoning_tokens", usage.reasoning_tokens},
                   {"prompt_tokens", usage.prompt_tokens}});
  }

  Outcome NoBlock(const llm::Answer& answer) const {
    // Looked at only once no block was found: an answer cut off after "<schedule>" is truncated,
    // but one that hit the limit after a complete block is still adopted.
    const bool truncated = answer.finish_reason == "length";
    return Failed(truncated ? ReviewSubcode::kTruncated : ReviewSubcode::kNoXML,
                  Error(truncated ? "review output truncated by max_tokens (finish_reason=length)"
                                  : "review output contains no valid XML block"),
                  "review 输出中无 <schedule> 块",
                  {{"finish_reason", answer.finish_reason},
                   {"output_head", CutChars(answer.content, kLoggedOutputChars)}});
  }

  // The log is written before subcode is moved into the failure, so the fields see it whole. The
  // details of the single case follow the four common fields.
  Outcome Failed(std::string subcode, const Error& cause, std::string_view warning,
                 log::Fields details = {}) const {
    std::vector<log::Field> fields = {{"project_id", project_id_},
                                      {"round_no", round_no_},
                                      {"subcode", subcode},
                                      {"error", cause}};
    fields.insert(fields.end(), details);
    log::Write(log::Level::kWarn, warning, fields);
    return std::unexpected(ReviewFailure{std::move(subcode), cause});
  }

  const std::string project_id_;
  // A reference, not a copy: the schedule must outlive this object, which holds since both live
  // through ExecuteReview.
  const Schedule& current_;
  const int64_t round_no_;
};

}  // namespace

std::expected<Schedule, ReviewFailure> ReviewProcessor::ExecuteReview(const Context& ctx,
                                                                      std::string_view project_id,
                                                                      const Schedule& current,
                                                                      int64_t round_no) {
  // The clock is injected, so the limit follows the same time source as the prompt's timestamp.
  const Context bounded = ctx.WithTimeout(kReviewLimit, clock_);
  const Review review(project_id, current, round_no);
  // The prompt is built only on the path that uses it; without a model neither the roster for it
  // nor the degrade flag is read.
  auto next = llm_.IsConfigured()
                  ? review.Ask(bounded, llm_, BuildPrompt(bounded, project_id, current))
                  : review.Adopt(ReviewDocument::Echo(current));
  if (!next) return next;

  ValidateAndFixRoleIDs(ctx, project_id, *next);
  // Overrides what the document said about free mode: the tasks decide. all_of is true for an
  // empty list, so a plan without tasks also frees the project.
  next->meta.free_mode = std::ranges::all_of(next->tasks, &ScheduleTask::finished);
  next->meta.free_round_count = 0;
  // Reached only after success, so a run of failed reviews ends here.
  next->meta.review_fail_count = 0;
  return next;
}

std::string ReviewProcessor::BuildPrompt(const Context& ctx, std::string_view project_id,
                                         const Schedule& current) const {
  const Roster workers = LoadActiveWorkers(ctx, db_, project_id);
  // Without a project id there is nothing to look up, and the context is built in full.
  const bool degraded = !project_id.empty() && llm_.router().IsProjectDegrade(project_id);
  // The subject merely refers to workers and current. That is enough, because the context is a
  // finished string before either goes away.
  const std::string context =
      BuildReviewContext({project_id, clock_.Now(), current, workers, degraded}, roles_);
  return BuildReviewPrompt(current, context);
}

// A model may name a post, or an agent that does not exist, where an agent's id belongs.
void ReviewProcessor::ValidateAndFixRoleIDs(const Context& ctx, std::string_view project_id,
                                            Schedule& schedule) const {
  // Read again instead of reusing the prompt's roster, because the model call in between can take
  // minutes. With no workers the bindings are left as proposed.
  const Roster workers = LoadActiveWorkers(ctx, db_, project_id);
  if (workers.empty()) return;
  // Raised with each binding below, so several tasks for one post spread out: with two idle
  // scribes, the first task brings one to 1 and the second goes to the other.
  LoadMap load = UnfinishedLoadByRole(ctx, db_, project_id);
  for (ScheduleTask& task : schedule.tasks) {
    // Finished tasks will not run again, and a blank role is left for the assignment before the
    // round.
    if (task.finished || task.role_id.empty() ||
        AgentActiveInProject(ctx, db_, project_id, task.role_id)) {
      continue;
    }
    // Blanked first, so a name that matches no post leaves the task unassigned instead of bound to
    // a ghost.
    const std::string ghost = std::exchange(task.role_id, "");
    const auto agent_id = PickLeastLoadedAgent(WorkersOfPost(workers, ghost, ghost), load);
    if (!agent_id) {
      log::Warn("review 产出的 role_id 非法且无岗位可解析，留待轮前角色解析兜底",
                {{"project_id", project_id}, {"task_id", task.task_id}, {"ghost_role_id", ghost}});
      continue;
    }
    task.role_id = *agent_id;
    ++load[*agent_id];
    // Stores the new binding at once, while the schedule itself is only returned. A role that was
    // merely blanked is not stored.
    PersistTaskRole(ctx, db_, project_id, task.task_id, *agent_id);
    log::Warn("review 产出的非法 role_id 已按岗位标识回正为 least-loaded 实例",
              {{"project_id", project_id},
               {"task_id", task.task_id},
               {"ghost_role_id", ghost},
               {"role_id", *agent_id}});
  }
}

}  // namespace loom::corvane::autoops
