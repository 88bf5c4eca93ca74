/*
 * Gives a task's output a verdict and stores a record of how it was reached. Check runs Evaluate,
 * which settles some tasks from their counters alone and otherwise sends a prompt through
 * AskJudge, whose answer ParseJudgement reads. Record then writes one row from the Outcome.
 * Problems with the judge become a "redo" verdict and problems with storing are only logged, so
 * neither reaches the caller as an error. Project id, round id and the DoneReport travel in the
 * context rather than as arguments.
 */
#include "corvane/autoops/governance/acceptance/acceptor.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/autoops/accounting/tariff.h"
#include "corvane/autoops/done_report.h"
#include "corvane/autoops/governance/acceptance/judgement.h"
#include "corvane/autoops/governance/acceptance/resources.h"
#include "corvane/llm/tokens.h"
#include "corvane/model/acceptance.h"

namespace loom::corvane::autoops {
namespace {

using model::AcceptanceStatus;
using model::TaskPriority;

// Counted in bytes and taken from the end of the output. Chinese text takes three bytes a
// character in UTF-8, so about 1333 such characters reach the judge.
constexpr size_t kJudgedOutputBytes = 4000;
constexpr double kMaxScore = 10;

// How closely a task's output is looked at.
struct Risk {
  std::string_view level;
  // Wording for the prompt only; the percentage in it does not drive the sampling, `judged_every`
  // does.
  std::string_view intensity = "全量验收";
  // Used as a divisor, so it must not be 0. With 1 no round is skipped.
  int64_t judged_every = 1;  // In rounds.
  bool pass_needs_person = false;
};

// An empty or unknown priority ends as "medium": judged every round, with no person needed for a
// pass.
Risk RiskOf(std::string_view priority) {
  if (priority == TaskPriority::kP0) {
    return {.level = "critical", .intensity = "全量验收 + 人工批准", .pass_needs_person = true};
  }
  if (priority == TaskPriority::kP1) return {.level = "high"};
  if (priority == TaskPriority::kP3) {
    return {.level = "low", .intensity = "抽样验收（比例 30%）", .judged_every = 3};
  }
  return {.level = "medium"};
}

std::string BuildAcceptancePrompt(const Context& ctx, const ScheduleTask& task, const Risk& risk,
                                  std::string_view output) {
  const auto* report = ctx.Get<DoneReport>();
  return Render(resources::kJudgeRequest, {{"id", task.task_id},
                                           {"name", task.name},
                                           {"description", task.description},
                                           {"done_when", task.done_when},
                                           {"risk", risk.level},
                                           {"intensity", risk.intensity},
                                           {"elapsed", std::to_string(task.total_elapsed_sec)},
                                           {"rounds", std::to_string(task.total_rounds)},
                                           {"redos", std::to_string(task.redo_count)},
                                           {"output", TailBytes(output, kJudgedOutputBytes)}}) +
         (report ? report->PromptBlock() : "");
}

// The reported usage is taken as a pair once either count is positive, so 1000 and 0 stay 1000 and
// 0. Both are estimated only when neither is.
TokenCounts TokensOf(const llm::Answer& answer, std::string_view prompt) {
  const llm::Usage usage = answer.usage.value_or(llm::Usage());
  if (usage.prompt_tokens > 0 || usage.completion_tokens > 0) {
    return {.input = usage.prompt_tokens, .output = usage.completion_tokens};
  }
  return {.input = llm::EstimateTokens(prompt), .output = llm::EstimateTokens(answer.content)};
}

}  // namespace

// What Evaluate hands to Record. Only AskJudge fills `tokens`, and `sampled` marks a pass that no
// judge has looked at.
struct Acceptor::Outcome {
  Judgement judgement;
  TokenCounts tokens;
  bool sampled = false;
  bool human_required = false;
};

Result<Verdict> Acceptor::Check(const Context& ctx, const ScheduleTask& task,
                                std::string_view output) {
  const Outcome outcome = Evaluate(ctx, task, output);
  // Record reads the project id, round id and DoneReport from this context too, so detaching must
  // keep its values.
  Record(ctx.Detached(), task, outcome);
  return Verdict{outcome.judgement.verdict, outcome.judgement.report};
}

Acceptor::Outcome Acceptor::Evaluate(const Context& ctx, const ScheduleTask& task,
                                     std::string_view output) const {
  // Stands before the sampling so that an exhausted task cannot slip through as a skipped pass: a
  // P3 task with 3 redos and 1 round would give 4 % 3 = 1 and be skipped below.
  if (task.redo_count >= kMaxRetries) {
    return {{.verdict = AcceptanceStatus::kEscalated,
             .report = fmt::format(
                 "redo retries exhausted: {}/{}, 转人工处理（该任务已摘出轮转，项目继续推进）",
                 task.redo_count, kMaxRetries),
             .reasons = {"redo_retries_exhausted"}}};
  }
  const Risk risk = RiskOf(task.priority);
  // For P3, a first round gives 1 % 3 = 1 and passes unseen, while three rounds without a redo
  // give 0 and go to the judge. Redos count towards the sum as well.
  if ((task.redo_count + task.total_rounds) % risk.judged_every != 0) {
    return {.judgement = {.verdict = AcceptanceStatus::kPass,
                          .report = fmt::format("{} (risk={}, zero-cost placeholder pass)",
                                                Verdict::kSampledSkip, risk.level),
                          .reasons = {Verdict::kSampledSkip}},
            .sampled = true};
  }
  auto outcome = AskJudge(ctx, BuildAcceptancePrompt(ctx, task, risk, output));
  if (!outcome) {
    log::Warn("acceptance LLM call failed",
              {{"error", outcome.error()}, {"task_id", task.task_id}});
    return {{.verdict = AcceptanceStatus::kRedo,
             .report = fmt::format("acceptance LLM error: {}", outcome.error()),
             .reasons = {"acceptance_llm_error"}}};
  }
  // Only a pass can need a person's approval; a P0 task that is sent back or rejected does not.
  // The verdict stays "pass", and the demand shows in the record, not in the Verdict that Check
  // returns.
  outcome->human_required =
      risk.pass_needs_person && outcome->judgement.verdict == AcceptanceStatus::kPass;
  return *outcome;
}

Result<Acceptor::Outcome> Acceptor::AskJudge(const Context& ctx, const std::string& prompt) const {
  if (!llm_.IsConfigured()) {
    log::Error("acceptance: llm router not configured, fail-closed to redo (no silent pass)");
    return Error("acceptance: llm router not configured");
  }
  const llm::ChatRequest request{
      .messages = {llm::SystemMessage(std::string(resources::kJudgeRole)),
                   llm::UserMessage(prompt)},
      .max_tokens = 4096,
      .temperature = 0.2,
      .thinking_enabled = true,
      .reasoning_effort = "high",
      .task_type = llm::TaskType::kComplexReasoning};
  const llm::Bill bill{"acceptance", llm::Payer{llm::ProjectIDFromCtx(ctx)}, prompt};
  const auto answer = TRY(llm_.Call(ctx, bill, request), "StreamChat");
  // A stream can break after part of the text has arrived. That part is dropped, since a half
  // answer may already read like a pass.
  TRY(answer.outcome, "stream error");
  // Whitespace alone gets past this test, but ParseJudgement turns it into a "redo" as well.
  if (answer.content.empty()) return Error("empty acceptance output");
  return Outcome{ParseJudgement(answer.content), TokensOf(answer, prompt)};
}

void Acceptor::Record(const Context& ctx, const ScheduleTask& task, const Outcome& outcome) const {
  const std::string project_id = llm::ProjectIDFromCtx(ctx);
  const log::Field task_id{"task_id", task.task_id};
  // The verdict still stands without a project; only its record is left out.
  if (project_id.empty()) {
    log::Error("acceptance record not persisted: no project attribution in ctx (三权分立留痕缺失)",
               {task_id});
    return;
  }
  const uint64_t round = llm::RoundIDFromCtx(ctx);
  const auto* report = ctx.Get<DoneReport>();
  // The score is clamped because it comes straight from the model: 12 is stored as 10. Round 12
  // becomes "round:12" and round 0, meaning none, an empty id. Each record starts as pending,
  // whether or not `human_required` is set.
  model::AcceptanceRecord record{
      .accept_id = crypto::ShortId("accept-"),
      .project_id = project_id,
      .task_id = task.task_id,
      .round_id = round == 0 ? "" : fmt::format("round:{}", round),
      .executor_id = task.role_id,
      .acceptor_id = "acceptor-officer",
      .verdict = outcome.judgement.verdict,
      .score = std::clamp(outcome.judgement.score, 0.0, kMaxScore),
      .report = outcome.judgement.report,
      .reasons = json::Encode(outcome.judgement.reasons),
      .evidence_paths = report ? report->EvidenceJSON() : "[]",
      .std_sampled = outcome.sampled,
      .human_required = outcome.human_required,
      .human_status = model::HumanReviewStatus::kPending,
      .token_input = outcome.tokens.input,
      .token_output = outcome.tokens.output,
      .cost = CostOf(outcome.tokens, price_),
  };
  const log::Field verdict{"verdict", record.verdict};
  // A failed insert is not passed on: Check returns the same verdict with or without a stored row.
  if (const auto stored = db_.Create(ctx, record); !stored) {
    log::Error("acceptance record persist failed (D-W1A-01 验收留痕断链)",
               {{"error", stored.error()}, {"project_id", project_id}, task_id, verdict});
    return;
  }
  log::Debug("acceptance record persisted", {{"accept_id", record.accept_id}, task_id, verdict});
}

}  // namespace loom::corvane::autoops
