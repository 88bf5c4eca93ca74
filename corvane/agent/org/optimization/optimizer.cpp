/*
 * Carries one optimisation from start to finish: it gathers statistics and current texts from the
 * database, asks the engine for advice, builds a report and publishes it. RunRegular looks at one
 * agent or skill, RunDeep at the agents and active skills together. Both take the same optimizing_
 * flag, so neither starts while the other runs, and the later caller gets kErrOptimizationBusy at
 * once instead of waiting. Statistics are required, while logs, prompts and skill texts are extras
 * whose failed queries only make the model's input thinner.
 */
#include "corvane/agent/org/optimization/optimizer.h"

#include <tuple>

#include "base/core/scope_exit.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/task_queue.h"

namespace loom::corvane::agent {
namespace {

using model::OptimizationLevel, model::OptimizationReport;

constexpr int kLightWindowDays = 30;
constexpr int kDeepWindowDays = 180;
constexpr int64_t kRecentRuns = 5;
constexpr int64_t kRecentLogs = 5;
// Some 200 tokens of prompt.
constexpr double kEstimatedYuanPerAgent = 0.0004;

// Any depth other than light and deep, even an unknown one, gets the standard window.
int WindowDays(std::string_view depth) {
  if (depth == OptimizationDepth::kLight) return kLightWindowDays;
  return depth == OptimizationDepth::kDeep ? kDeepWindowDays : kStandardWindowDays;
}

std::string AffordableDepth(const model::DeepOptimizationConfig& config, size_t agent_count) {
  // With a max_cost of 0.01 yuan, 20 agents come to 0.008 and keep the configured depth, while 30
  // come to 0.012 and are cut to light. A max_cost of 0 or less means no limit.
  const double estimate = static_cast<double>(agent_count) * kEstimatedYuanPerAgent;
  if (config.max_cost <= 0 || estimate <= config.max_cost) return config.depth;
  log::Warn("deep optimization estimated cost exceeds limit, using light depth instead",
            {{"estimated_cost", estimate}, {"max_cost", config.max_cost}});
  return OptimizationDepth::kLight;
}

// The warnings and errors of the agent's latest runs, newest first.
std::vector<std::string> RecentLogs(const Context& ctx, const db::Database& db,
                                    std::string_view agent_id) {
  const auto runs = db.From<model::AgentRun>(ctx).Where("agent_id = ?", agent_id);
  // This limit counts runs, the one below counts messages. If the five latest runs logged no
  // warning or error, the list is empty, even if older runs did.
  const auto task_ids = runs.Select("task_id").Order("created_at DESC").Limit(kRecentRuns);
  return db.From<model::AgentTaskLog>(ctx)
      .Where("task_id IN (?) AND level IN ('error', 'warn')", task_ids.ToSql())
      .Order("created_at DESC, id DESC")
      .Limit(kRecentLogs)
      .Pluck<std::string>("message")
      .value_or(std::vector<std::string>());
}

// What regular and deep reports have in common.
OptimizationReport NewReport(std::string_view level, StatsWindow window,
                             const OptimizeResult& result) {
  // optimized_prompt is left to the callers because its form differs: the text of one prompt in a
  // regular report, a JSON map by agent id in a deep one.
  return {.report_id = crypto::ShortId("opt-"),
          .level = std::string(level),
          .stats_window_start = window.start,
          .stats_window_end = window.end,
          .summary = result.summary,
          .suggestions = json::Encode(result.suggestions),
          .optimized_skills = json::Encode(result.optimized_skills),
          .optimization_cost = result.cost,
          .duration_ms = result.duration_ms};
}

size_t SuggestionCount(const OptimizeResult& result) {
  return result.suggestions ? result.suggestions->size() : 0;
}

}  // namespace

Result<OptimizationReport> Optimizer::RunRegular(const Context& ctx,
                                                 const OptimizationTarget& target) {
  // exchange tests and sets the flag in one step, so of two callers arriving together only one
  // sees false and goes on.
  if (optimizing_.exchange(true)) return Error(kErrOptimizationBusy);
  // Must come after the busy check: a refused caller would otherwise clear the flag of the
  // optimisation that is running. It also frees the optimiser on each early return by TRY.
  const ScopeExit release([this] { optimizing_ = false; });

  // Taken once, so that the statistics and the report name the same period.
  const StatsWindow window = LastDays(db_.Now());
  const RegularOptimizeInput input = TRY(RegularInput(ctx, target, window));
  // Read before the model call, so a change made during that long wait counts from the next
  // optimisation on.
  const bool auto_apply = settings_.GetSettings().regular.auto_apply;
  const OptimizeResult result = TRY(engine_.RegularOptimize(ctx, input), "optimization engine");

  OptimizationReport report = NewReport(OptimizationLevel::kRegular, window, result);
  // A milestone above 0 is set only by a claim, so it tells an automatic start from a requested
  // one.
  report.trigger_type =
      target.milestone > 0 ? OptimizationTrigger::kAuto : OptimizationTrigger::kManual;
  report.target_type = target.type;
  report.target_id = target.id;
  report.target_name = target.name;
  report.run_count = target.total_runs;
  // The model may answer with prompts for other ids, or none. Only one filed under this target's
  // id is kept; otherwise the report's prompt stays empty.
  if (result.optimized_prompts && result.optimized_prompts->contains(target.id)) {
    report.optimized_prompt = result.optimized_prompts->at(target.id);
  }
  TRY(Publish(ctx, report, auto_apply, {&input.stats, 1}));
  log::Info("regular optimization completed", {{"report_id", report.report_id},
                                               {"target", target.name},
                                               {"level", report.level},
                                               {"suggestions", SuggestionCount(result)}});
  return report;
}

Result<OptimizationReport> Optimizer::RunDeep(const Context& ctx, std::string_view trigger) {
  if (optimizing_.exchange(true)) return Error(kErrOptimizationBusy);
  const ScopeExit release([this] { optimizing_ = false; });

  // One copy serves the whole run, so that depth, cost limit and auto_apply belong together even
  // if the settings change meanwhile.
  const model::DeepOptimizationConfig config = settings_.GetSettings().deep;
  const DeepOptimizeInput input = TRY(DeepInput(ctx, config));
  const OptimizeResult result = TRY(engine_.DeepOptimize(ctx, input), "deep optimization engine");

  OptimizationReport report = NewReport(OptimizationLevel::kDeep, input.window, result);
  report.trigger_type = trigger;
  report.target_type = OptimizationTargetType::kGlobal;
  // In a deep report this holds the number of agents analysed, not of runs; the log line below
  // relies on that.
  report.run_count = std::ssize(input.all_agent_stats);
  report.optimized_prompt = json::Encode(result.optimized_prompts);
  TRY(Publish(ctx, report, config.auto_apply, input.all_agent_stats));
  log::Info("deep optimization completed", {{"report_id", report.report_id},
                                            {"level", report.level},
                                            {"agents_analyzed", report.run_count},
                                            {"suggestions", SuggestionCount(result)},
                                            {"cost", result.cost}});
  return report;
}

Result<RegularOptimizeInput> Optimizer::RegularInput(const Context& ctx,
                                                     const OptimizationTarget& target,
                                                     StatsWindow window) const {
  RegularOptimizeInput input{.target = target, .recent_logs = RecentLogs(ctx, db_, target.id)};
  if (target.type == OptimizationTargetType::kSkill) {
    input.stats = TRY(collector_.CollectSkillStats(ctx, target.id, window), "collect stats");
    // A skill that is missing or cannot be read leaves the definition empty and does not end the
    // optimisation, unlike missing statistics.
    const auto skill = SkillVersions(ctx, db_, target.id).FirstOrNone();
    if (skill && *skill) input.current_skill_def = (*skill)->definition;
  } else {
    input.stats = TRY(collector_.CollectAgentStats(ctx, {.agent_id = target.id, .window = window}),
                      "collect stats");
    const auto configs = db_.From<model::AgentConfig>(ctx).Where("agent_id = ?", target.id);
    // The highest version is the one shown to the model as the current prompt.
    const auto config = configs.Order("version DESC").FirstOrNone();
    if (config && *config) input.current_prompt = (*config)->system_prompt;
  }
  return input;
}

Result<DeepOptimizeInput> Optimizer::DeepInput(const Context& ctx,
                                               const model::DeepOptimizationConfig& config) const {
  // A minimum of 0 or less switches this check off and saves the count.
  if (config.min_data_points > 0) {
    const auto runs = collector_.GetTotalRuns(ctx);
    log::WarnIfFailed(runs, "runDeepOptimization：Count 总运行次数失败，totalRuns 将为 0");
    // A failed count is taken as 0 and so refuses the optimisation: with a minimum of 50, the
    // error reads 0 runs (min: 50). This happens before any money is spent on the model.
    if (runs.value_or(0) < config.min_data_points) {
      return Errorf("insufficient data: {} runs (min: {})", runs.value_or(0),
                    config.min_data_points);
    }
  }
  DeepOptimizeInput input{.window = LastDays(db_.Now(), WindowDays(config.depth)),
                          .custom_prompt = config.prompt};
  input.all_agent_stats =
      TRY(collector_.CollectAllAgentsStats(ctx, input.window), "collect all agents stats");
  input.global_summary = collector_.GetGlobalSummary(ctx, input.window);
  // Every active skill is shown by its names and the start of its notes, which may be long.
  auto skills =
      db_.From<model::Skill>(ctx)
          .Where("status = ?", model::SkillStatus::kActive)
          .Select(fmt::format("id, skill_id, version, name, category, LEFT(notes, {}) AS notes",
                              kShownSkillNotesBytes + 1))
          .Order("id")
          .Find();
  if (log::WarnIfFailed(skills, "runDeepOptimization：Find 活跃 Skills 失败，allSkills 将为空")) {
    input.all_skills = std::move(*skills);
  }
  // The number of agents is known only now, after the window was used to collect them. A run cut
  // to light for its cost therefore keeps the window of the configured depth, such as 180 days for
  // deep.
  input.depth = AffordableDepth(config, input.all_agent_stats.size());
  return input;
}

Result<void> Optimizer::Publish(const Context& ctx, OptimizationReport& report, bool auto_apply,
                                std::span<const model::AgentRunStats> statistics) const {
  // The advice has been paid for, so it is kept even if the caller has left.
  const Context lasting = ctx.Detached();
  // The report is stored before anything is applied, so no draft is made from advice that has no
  // saved report.
  TRY(db_.Create(lasting, report), "save report");
  // If applying fails, the report stays stored, but the caller gets the error, and neither the
  // statistics nor the event below follow.
  if (auto_apply) TRY(reports_.AutoApplySuggestions(lasting, report));
  // Statistics are a by-product here: one that cannot be saved neither stops the others nor fails
  // the optimisation.
  for (const auto& stats : statistics) std::ignore = collector_.SaveStats(lasting, stats);
  // Sent last, so that a listener who looks up the report by this id finds it stored.
  events_.BroadcastTaskEvent("optimization_completed", {.task_id = report.report_id,
                                                        .title = "优化完成: " + report.target_name,
                                                        .status = "completed",
                                                        .message = report.summary});
  return {};
}

}  // namespace loom::corvane::agent
