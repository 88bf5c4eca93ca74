/*
 * Advises which disabled features a project should turn on. SuggestEnable reads the flags,
 * BuildPrompt describes the project by its counts and flags, and AskModel puts that to the model
 * and decodes its JSON answer. When the model gives nothing usable, a fixed list built from the
 * same flags takes its place, so among these steps only a failure to list the flags reaches the
 * caller.
 */
#include "corvane/service/featureflag/feature_advisor.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/json_cut.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/task_queue.h"
#include "corvane/service/featureflag/resources.h"

namespace loom::corvane::featureflag {
namespace {

using model::FeatureFlag;

constexpr auto kSystemPrompt =
    "你是一位资深技术顾问和项目管理专家。请基于项目当前状态分析，建议应该开启哪些功能模块。输出 JSON 格式。";
constexpr size_t kLoggedAnswerBytes = 200;

// A failed count is logged and becomes "0", so one broken query weakens the prompt but does not
// stop the advice. The result is text because it goes straight into the template.
template <typename Record>
std::string CountOrZero(const Context& ctx, const db::Database& db, const std::string& project_id,
                        std::string_view warning) {
  const auto count = db.From<Record>(ctx).Where("project_id = ?", project_id).Count();
  log::WarnIfFailed(count, warning, {{"project_id", project_id}});
  return std::to_string(count.value_or(0));
}

// Called once for each state, so that every flag lands in exactly one of the two lists. Gives an
// empty text if no flag is in the wanted state.
std::string Describe(std::span<const FeatureFlag> flags, bool enabled) {
  std::vector<std::string> lines;
  for (const FeatureFlag& flag : flags) {
    if (flag.enabled != enabled) continue;
    lines.push_back(fmt::format("- {} ({}): {}", flag.feature_key, flag.name, flag.description));
  }
  return Join(lines, "\n");
}

SuggestResponse BuildFallbackSuggestions(std::span<const FeatureFlag> flags) {
  SuggestResponse fallback{
      .summary = "LLM 暂不可用，以下为所有可选功能列表。请根据项目实际需求手动评估开启。"};
  for (const FeatureFlag& flag : flags) {
    // Features already on are passed over, so a project with all of them enabled gets the summary
    // and no suggestions.
    if (flag.enabled) continue;
    fallback.suggestions.push_back({.feature_key = flag.feature_key,
                                    .name = flag.name,
                                    .reason = "项目进入活跃阶段，建议手动评估是否需要开启此功能",
                                    .priority = "medium"});
  }
  return fallback;
}

}  // namespace

Result<SuggestResponse> FeatureAdvisor::SuggestEnable(const Context& ctx, uint64_t project_id,
                                                      std::string_view project_name) const {
  const auto flags = TRY(flags_.ListFlags(ctx, project_id));
  // The counted records and the attribution take the project id as text.
  const std::string project = std::to_string(project_id);
  const std::string prompt = BuildPrompt(ctx, project, project_name, flags);
  // Only the model call runs under the context that names the project. An empty result stands for
  // any failure in AskModel, which has logged the reason by then.
  if (auto advice = AskModel(llm::WithProjectID(ctx, project), prompt)) return std::move(*advice);
  return BuildFallbackSuggestions(flags);
}

std::string FeatureAdvisor::BuildPrompt(const Context& ctx, const std::string& project_id,
                                        std::string_view project_name,
                                        std::span<const FeatureFlag> flags) const {
  const std::string tasks =
      CountOrZero<model::TaskQueue>(ctx, db_, project_id, "任务计数查询失败，taskCount 将为 0");
  const std::string agents =
      CountOrZero<model::Agent>(ctx, db_, project_id, "Agent 计数查询失败，agentCount 将为 0");
  const std::string runs =
      CountOrZero<model::AgentRun>(ctx, db_, project_id, "运行记录计数查询失败，runCount 将为 0");
  return Render(resources::kSuggestPrompt, {{"project_name", project_name},
                                            {"tasks", tasks},
                                            {"agents", agents},
                                            {"runs", runs},
                                            {"enabled", Describe(flags, true)},
                                            {"disabled", Describe(flags, false)}});
}

// Gives nothing in four cases: no model is configured, the call fails, its answer ends in an
// error, or the text does not decode. Each is logged with its own message, as the caller cannot
// tell them apart.
std::optional<SuggestResponse> FeatureAdvisor::AskModel(const Context& ctx,
                                                        const std::string& prompt) const {
  if (!llm_.IsConfigured()) {
    log::Warn("llm router not available for feature suggestion");
    return std::nullopt;
  }
  const auto answer =
      llm_.Call(ctx, {.purpose = "feature_flag_suggest", .prompt = prompt},
                {.messages = {llm::SystemMessage(kSystemPrompt), llm::UserMessage(prompt)},
                 .task_type = llm::TaskType::kComplexReasoning});
  // The order of the two checks matters: the outcome is part of the answer, which may be looked
  // into only once the call is known to have succeeded.
  if (!log::WarnIfFailed(answer, "llm call failed for feature suggestion") ||
      !log::WarnIfFailed(answer->outcome, "llm stream error during feature suggestion")) {
    return std::nullopt;
  }
  // A model may put words around its JSON, so the JSON part is cut out before decoding.
  auto advice = json::Decode<SuggestResponse>(llm::ExtractJson(answer->content));
  // Logs the start of the raw answer, at most 200 bytes of it, since the decoding error alone
  // would not show what the model wrote.
  if (!log::WarnIfFailed(advice, "failed to parse feature suggestion JSON",
                         {{"raw", CutBytes(answer->content, kLoggedAnswerBytes)}})) {
    return std::nullopt;
  }
  return std::move(*advice);
}

}  // namespace loom::corvane::featureflag
