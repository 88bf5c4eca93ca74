/*
 * Produces a task's planning documents by building a chat request for each, asking the model and
 * saving the answer in the workspace. The workspace links the steps: GenerateTAD needs the saved
 * PRD and GenerateModules the saved TAD, and each fails without it. Ask puts together the messages
 * and the bill for the model calls, and AskWithRetry makes them.
 */
#include "corvane/autoops/governance/planner/planner.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/planner/modules.h"
#include "corvane/autoops/governance/planner/resources.h"

namespace loom::corvane::autoops {
namespace {

using tools::DocName;

constexpr int kMaxAttempts = 3;

// Looks at the context as well as the error, so a call that failed in some other way is not
// repeated once the context is done.
bool IsAbandoned(const Context& ctx, const Error& error) {
  return ctx.Done() || error.Is(ErrorKind::kCancelled) || error.Is(ErrorKind::kDeadline);
}

// A failed or blank answer is asked for again at once. Every attempt is billed.
Result<std::string> AskWithRetry(const Context& ctx, llm::Gateway& gateway, const llm::Bill& bill,
                                 const llm::ChatRequest& request) {
  // The loop ends in one of three ways: a non-blank answer, an abandoned call, or the failure of
  // the third attempt. A blank answer becomes an error in the end, so callers never save one over
  // an existing document.
  for (int attempt = 1;; ++attempt) {
    auto answer = gateway.Ask(ctx, bill, request);
    if (answer && !IsBlank(*answer)) return answer;
    if (!answer && IsAbandoned(ctx, answer.error())) {
      log::Warn("planner llm call canceled, not retrying",
                {{"error", answer.error()}, {"attempt", attempt}});
      return answer;
    }
    const Error failure = answer ? Error("llm returned empty content") : answer.error();
    log::Warn("planner llm call failed, retrying", {{"error", failure}, {"attempt", attempt}});
    if (attempt == kMaxAttempts) return failure;
  }
}

}  // namespace

// Holds views only, so what they point to must outlive it; ReviewApply fills it with constants and
// literals.
struct Planner::Reviewed {
  std::string_view name;
  std::string_view snapshot;
  std::string_view snapshot_warning;
  std::string_view purpose;
  std::string_view role;
};

Result<std::string> Planner::Ask(const Context& ctx, std::string_view purpose,
                                 std::string_view role, std::string question,
                                 Conversation before) const {
  llm::ChatRequest request{.messages = {llm::SystemMessage(std::string(role))},
                           .task_type = llm::TaskType::kComplexReasoning};
  request.messages.insert(request.messages.end(), before.begin(), before.end());
  request.messages.push_back(llm::UserMessage(std::move(question)));

  std::string prompt;
  // The bill carries the text of all messages, the earlier conversation included, with a line
  // break after each.
  for (const auto& message : request.messages) prompt += message.content + "\n";
  const llm::Bill bill{std::string(purpose), llm::Payer{workspace_.project_id()}, prompt};
  return AskWithRetry(ctx, llm_, bill, request);
}

Result<void> Planner::GenerateConvoSummary(const Context& ctx, Conversation conversation) const {
  const auto summary = TRY(Ask(ctx, "planner_convo_summary", resources::kSummaryRole,
                               "请输出上述对话的精简摘要。", conversation));
  return workspace_.Write(DocName::kConvoSummary, summary);
}

Result<void> Planner::GeneratePRD(const Context& ctx, const model::AutoOpsTask& task) const {
  // A summary that cannot be read is sent as empty, so this step also works when no conversation
  // was summarized.
  const std::string question =
      Render(resources::kPrdRequest, {{"name", task.name},
                                      {"description", task.desc},
                                      {"summary", workspace_.ReadOrEmpty(DocName::kConvoSummary)}});
  const auto prd = TRY(Ask(ctx, "planner_prd", resources::kPrdRole, question));
  return workspace_.Write(DocName::kPRD, prd);
}

Result<void> Planner::GenerateTAD(const Context& ctx) const {
  const auto prd = TRY(workspace_.Read(DocName::kPRD), "read PRD.md");
  const auto tad = TRY(
      Ask(ctx, "planner_tad", resources::kTadRole, Render(resources::kTadRequest, {{"prd", prd}})));
  return workspace_.Write(DocName::kTAD, tad);
}

Result<void> Planner::ReviewApply(const Context& ctx, Conversation review) const {
  const Reviewed prd{DocName::kPRD, DocName::kPreviousPRD, "planner: 写 PRD 评审前快照失败",
                     "planner_review_prd", resources::kPrdRewriteRole};
  const Reviewed tad{DocName::kTAD, DocName::kPreviousTAD, "planner: 写 TAD 评审前快照失败",
                     "planner_review_tad", resources::kTadRewriteRole};
  // Both documents are read before anything is written, so an unreadable TAD stops the review
  // while the PRD and its snapshot are still untouched.
  const auto old_prd = TRY(ReadIfPresent(prd.name));
  const auto old_tad = TRY(ReadIfPresent(tad.name));
  Snapshot(prd, old_prd);
  Snapshot(tad, old_tad);

  // Both rewrites are done before the first write, so a failed model call for the TAD does not
  // leave a new PRD beside an old TAD.
  const auto new_prd = TRY(Rewrite(ctx, prd, old_prd, review), "rewrite PRD");
  const auto new_tad = TRY(Rewrite(ctx, tad, old_tad, review), "rewrite TAD");
  TRY(workspace_.Write(prd.name, new_prd));
  return workspace_.Write(tad.name, new_tad);
}

// An unreadable document must not pass for an empty one, or its only copy would be overwritten.
Result<std::string> Planner::ReadIfPresent(std::string_view name) const {
  auto text = workspace_.Read(name);
  if (text) return text;
  if (text.error().Is(ErrorKind::kNotFound)) return std::string();
  return text.error().Wrap("read {}", name);
}

// A missing document reads as empty and gets no snapshot, so an earlier snapshot stays in place. A
// failed write is logged and does not stop the review.
void Planner::Snapshot(const Reviewed& doc, std::string_view text) const {
  if (text.empty()) return;
  log::WarnIfFailed(workspace_.Write(doc.snapshot, text), doc.snapshot_warning,
                    {{"project_id", workspace_.project_id()}});
}

Result<std::string> Planner::Rewrite(const Context& ctx, const Reviewed& doc, std::string_view text,
                                     Conversation review) const {
  std::vector before = {llm::UserMessage(fmt::format("当前 {} 全文：\n{}", doc.name, text))};
  before.insert(before.end(), review.begin(), review.end());
  return Ask(ctx, doc.purpose, doc.role, fmt::format("请输出更新后的完整 {} 全文。", doc.name),
             before);
}

Result<void> Planner::GenerateModules(const Context& ctx) const {
  const auto tad = TRY(workspace_.Read(DocName::kTAD), "read TAD.md");
  const auto modules = ListModules(ctx, tad);
  if (modules.empty()) return Error("TAD 未解析出任何模块");

  // Designs are asked for and saved one at a time, so a failure part way keeps those already
  // written and leaves the development plan untouched. The number keeps names apart that
  // SanitizeModuleName makes equal: a third module "User / API" is saved under the prefix followed
  // by "3-User-API.md".
  for (int number = 1; const std::string& name : modules) {
    const auto question =
        fmt::format("请基于以下 TAD 总纲，为模块「{}」编写详细设计文档：\n\n{}", name, tad);
    const auto design = TRY(Ask(ctx, "planner_module_doc", resources::kModuleDocRole, question),
                            "generate module {}", Quote(name));
    TRY(workspace_.Write(
        fmt::format("{}{}-{}.md", DocName::kModulePrefix, number++, SanitizeModuleName(name)),
        design));
  }
  const auto question =
      fmt::format("模块清单：{}\n\n请制定开发计划 dev-plan.md。", Join(modules, "、"));
  const auto plan =
      TRY(Ask(ctx, "planner_dev_plan", resources::kDevPlanRole, question), "build dev plan");
  return workspace_.Write(DocName::kDevPlan, plan);
}

// A failed call, an unparsable answer and an empty list are treated alike: the headings are used
// instead. The result can still be empty, which GenerateModules checks.
std::vector<std::string> Planner::ListModules(const Context& ctx, const std::string& tad) const {
  const auto modules = AskForModules(ctx, tad);
  if (modules && !modules->empty()) return *modules;
  log::Warn("planner: LLM 模块提取失败，退化为标题行提取",
            {{"error", modules ? Error("empty module list") : modules.error()}});
  return ExtractModulesFromHeadings(tad);
}

Result<std::vector<std::string>> Planner::AskForModules(const Context& ctx,
                                                        const std::string& tad) const {
  const auto answer = TRY(Ask(ctx, "planner_extract_modules", resources::kModuleListRole,
                              "请提取以下 TAD 文档的模块清单（JSON 数组）：\n\n" + tad));
  return TRY(json::Decode<std::vector<std::string>>(llm::StripCodeFence(answer)),
             "parse modules json");
}

}  // namespace loom::corvane::autoops
