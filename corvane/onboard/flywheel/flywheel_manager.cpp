/*
 * Sends a promotion either straight to the case library or through a node that a person must
 * confirm. For the second way, MaybePromoteToCaseStudy stores the promotion as JSON in the node's
 * description, ListPendingKnowledge shows the waiting nodes, and ConfirmKnowledge decodes the
 * JSON, completes the node and carries the promotion out. The task id ties these steps together:
 * its prefix marks a node as a candidate, and its number must agree with the description before
 * anything is promoted.
 */
#include "corvane/onboard/flywheel/flywheel_manager.h"

#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/json_cut.h"
#include "corvane/model/change_log.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::onboard {
namespace {

using model::HumanTaskNode;

// Stored in the nodes' task ids and used to find them again. With another prefix, nodes that are
// already waiting could be neither listed nor confirmed.
constexpr std::string_view kCandidatePrefix = "interaction:";
constexpr auto kReviewer = "knowledge_reviewer";

// The description of a candidate's node.
struct PendingKnowledgeMeta {
  uint64_t interaction_id = 0;
  std::string company_id;
  std::string project_id;
  // Left unset when the promotion has no tags; PromotionOf turns that back into an empty list.
  std::optional<std::vector<std::string>> tags;
};
JSON_FIELDS(PendingKnowledgeMeta, interaction_id, company_id, project_id, tags);

// Interaction 42 gives "interaction:42". PromotionOf rebuilds the id the same way to check a node.
std::string CandidateTaskID(uint64_t interaction_id) {
  return fmt::format("{}{}", kCandidatePrefix, interaction_id);
}

// The project is written twice, on the node and inside its description, which lets PromotionOf
// compare the two later.
autoops::CreateNodeRequest CandidateRequest(const guided::Promotion& promotion) {
  PendingKnowledgeMeta meta{.interaction_id = promotion.interaction_id,
                            .company_id = promotion.owner.company_id,
                            .project_id = promotion.owner.project_id};
  if (!promotion.tags.empty()) meta.tags = promotion.tags;
  return {.project_id = meta.project_id,
          .task_id = CandidateTaskID(meta.interaction_id),
          .node_type = autoops::NodeType::kDecision,
          .title = "待确认知识：案例提升",
          .description = json::Encode(meta),
          .action = "knowledge_promote",
          .autonomy_level = model::AutonomyLevel::kL2};
}

// The description may have been given a prefix, and counts only where it agrees with its node.
Result<guided::Promotion> PromotionOf(const HumanTaskNode& node) {
  // Cuts the JSON object out of any text around it. Without such an object the whole description
  // is decoded, so that the parse error is what the caller gets.
  const auto meta =
      TRY(json::Decode<PendingKnowledgeMeta>(llm::OutermostObject(node.desc).value_or(node.desc)),
          "parse pending knowledge metadata");
  // A node with task id "interaction:42" whose description names interaction 43, or another
  // project, is refused as if it did not exist.
  if (CandidateTaskID(meta.interaction_id) != node.task_id || meta.project_id != node.project_id) {
    return Fail(kErrNotFound);
  }
  return guided::Promotion{.interaction_id = meta.interaction_id,
                           .owner = {meta.company_id, meta.project_id},
                           .tags = meta.tags.value_or(std::vector<std::string>())};
}

}  // namespace

Result<std::optional<uint64_t>> FlywheelManager::MaybePromoteToCaseStudy(
    const Context& ctx, const guided::Promotion& promotion) const {
  // An error from this check returns at once, before a node is created or a case is written.
  if (TRY(KnowledgeReviewEnabled(ctx, promotion.owner.project_id))) {
    if (const auto node = TRY(human_.CreateNode(ctx, CandidateRequest(promotion)))) {
      log::Info("pending knowledge node created, awaiting human confirmation",
                {{"node_id", node->id}, {"interaction_id", promotion.interaction_id}});
      return node->id;
    }
  }
  TRY(cases_.PromoteToCaseStudy(ctx, promotion));
  return std::nullopt;
}

Result<std::vector<PendingKnowledge>> FlywheelManager::ListPendingKnowledge(
    const Context& ctx, std::string_view project_id) const {
  constexpr int64_t kNewest = 100;
  // The newest pending candidates, without the reply that a node keeps, which may be long and is
  // not answered; nodes of other kinds are not read.
  const auto nodes =
      TRY(db_.From<HumanTaskNode>(ctx)
              .Where("project_id = ? AND status = ? AND task_id LIKE ?", project_id,
                     model::HumanNodeStatus::kPending, fmt::format("{}%", kCandidatePrefix))
              .Select(HumanTaskNode::Table().ColumnsBut("reply_content"))
              .Order("created_at DESC, id DESC")
              .Limit(kNewest)
              .Find());
  std::vector<PendingKnowledge> candidates;
  for (const HumanTaskNode& node : nodes) {
    // Depending on the database, LIKE may ignore case. This exact test applies the same rule as
    // FindCandidate, so that a listed node is not refused later because of its prefix.
    if (!node.task_id.starts_with(kCandidatePrefix)) continue;
    candidates.push_back({node.id, node.title, node.desc, node.status});
  }
  return candidates;
}

Result<void> FlywheelManager::ConfirmKnowledge(const Context& ctx, uint64_t node_id) const {
  const auto node = TRY(FindCandidate(ctx, node_id));
  // Must come before the node is completed: a description that cannot be used then fails while the
  // node is still pending, and nothing has changed.
  const auto promotion = TRY(PromotionOf(node));
  TRY(human_.CompleteNode(ctx, node_id, node.reply_content, kReviewer), "complete node");
  TRY(cases_.PromoteToCaseStudy(ctx, promotion), "promote to case study");
  // The case study is already written here, so a failed log entry is just a warning. Returning it
  // as an error would report a finished promotion as failed.
  log::WarnIfFailed(LogKnowledgeChange(ctx, node), "log knowledge change", {{"node_id", node_id}});
  return {};
}

Result<bool> FlywheelManager::KnowledgeReviewEnabled(const Context& ctx,
                                                     std::string_view project_id) const {
  if (project_id.empty()) return Error("缺少可信项目身份（project_id 为空），拒绝提升案例");
  // A failed query and a missing row are kept apart: the first ends in an error and stops the
  // promotion, the second falls through to manual confirmation below.
  const auto project =
      TRY(db_.From<model::ProjectConfig>(ctx).Where("project_id = ?", project_id).FirstOrNone(),
          "读取项目知识入库确认配置失败（fail-close 拒绝直写）");
  if (project) return project->knowledge_review_enabled;
  log::Warn("project config missing, knowledge review gate falls back to manual confirm",
            {{"project_id", project_id}});
  return true;
}

// Confirming skips the check of the approvers, so it must never reach a node of another kind.
Result<HumanTaskNode> FlywheelManager::FindCandidate(const Context& ctx, uint64_t node_id) const {
  // A missing node gets the same code as a node that is refused below, while other failures keep
  // their cause.
  auto node = TRY_OR(human_.GetNode(ctx, node_id),
                     error.Is(ErrorKind::kNotFound) ? Fail(kErrNotFound) : error.Wrap("get node"));
  // The project comes from the context and not from the request. The test for an empty one is
  // needed because a node without a project would otherwise match a context without one. A node of
  // another project gives the same answer as a missing node, so the caller does not learn that it
  // exists.
  const std::string project_id = llm::CtxProjectID(ctx);
  if (project_id.empty() || node.project_id != project_id ||
      !node.task_id.starts_with(kCandidatePrefix)) {
    return Fail(kErrNotFound);
  }
  return node;
}

// The entry is filed under the node's task id, such as "interaction:42", and not under its node
// id.
Result<void> FlywheelManager::LogKnowledgeChange(const Context& ctx,
                                                 const HumanTaskNode& node) const {
  model::ChangeLog entry{.project_id = node.project_id,
                         .entity_type = "knowledge",
                         .entity_id = node.task_id,
                         .action = "create",
                         .reason = "待确认知识人工确认入库",
                         .operator_ = kReviewer};
  // Filled in after the entry is built because it repeats three of the entry's own fields.
  entry.detail = json::Encode({{"action", entry.action},
                               {"entity_id", entry.entity_id},
                               {"entity_type", entry.entity_type}});
  // Detached from the caller's context, so that the entry is still written when the request ends
  // right after the promotion.
  return db_.Create(ctx.Detached(), entry);
}

}  // namespace loom::corvane::onboard
