/*
 * Lists and decides two kinds of pending rows: compliance holds and approval requests. A decision
 * is an update that matches the row only while it is pending, so of two callers deciding at once
 * one changes it and the other changes nothing and gets an error. Approving a hold then resumes
 * the flow instance it names, while the other decisions stop at the row. A decision's comment is
 * stored under the project whose request wrote it.
 */
#include "corvane/flow/review_desk.h"

#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::flow {
namespace {

using model::ApprovalRequest, model::ComplianceLog, model::ReviewStatus;

// Shared by the lists and the deciding updates. In an update this condition is what keeps a
// decided row from being decided again.
template <typename R>
db::Query<R> Pending(const Context& ctx, const db::Database& db) {
  return db.From<R>(ctx).Where("status = ?", ReviewStatus::kPending);
}

}  // namespace

db::Query<ComplianceLog> ReviewDesk::ListPendingCompliance(const Context& ctx,
                                                           int64_t limit) const {
  return Pending<ComplianceLog>(ctx, db_).Order("created_at DESC").Limit(limit);
}

// The order matters: a decision that fails returns here, so no instance is resumed for a hold that
// this call did not approve. Once the approval is stored, trouble with the release is told in the
// Release and not as an error.
Result<Release> ReviewDesk::ApproveCompliance(const Context& ctx, std::string_view log_id,
                                              std::string_view comment) const {
  TRY(DecideHold(ctx, log_id, ReviewStatus::kApproved, comment));
  // Nobody can approve the hold again, so its instance is released also when the caller has left.
  return ReleaseInstance(ctx.Detached(), log_id);
}

Result<void> ReviewDesk::RejectCompliance(const Context& ctx, std::string_view log_id,
                                          std::string_view comment) const {
  return DecideHold(ctx, log_id, ReviewStatus::kRejected, comment);
}

Result<void> ReviewDesk::DecideHold(const Context& ctx, std::string_view log_id,
                                    std::string_view status, std::string_view comment) const {
  db::Assignments changes = {
      {"status", status}, {"review_comment", comment}, {"resolved_at", db_.Now()}};
  // A comment makes the row its writer's to keep; a decision without one keeps no text of the
  // caller's, and is made however full the project is.
  if (!comment.empty()) changes.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
  // Moves `changes` into the update, so it is good for one run.
  const auto decide = [&]() -> Result<void> {
    const int64_t decided = TRY(
        Pending<ComplianceLog>(ctx, db_).Where("log_id = ?", log_id).Update(std::move(changes)));
    // Zero rows means an unknown id or a hold already decided; the count cannot tell which, so the
    // message names both.
    if (decided == 0) return AppError(kErrNotFound, "合规拦截记录不存在或已处理");
    return {};
  };
  // The weight is the comment's length in bytes, not characters: "同意" weighs 6.
  return comment.empty() ? decide() : rows_.KeepCharged(ctx, comment.size(), decide);
}

Release ReviewDesk::ReleaseInstance(const Context& ctx, std::string_view log_id) const {
  using enum Release::Outcome;
  // Looked up by id alone, since the hold is approved by now and Pending would no longer find it.
  const Result<ComplianceLog> hold =
      db_.From<ComplianceLog>(ctx).Where("log_id = ?", log_id).First();
  if (!hold) {
    log::Warn(
        hold.error().Is(ErrorKind::kNotFound)
            ? "合规批准：回查拦截记录未命中（记录不存在），无法判定关联流程实例，实例可能未恢复"
            : "合规批准：回查拦截记录失败（DB 故障，非未命中），无法判定关联流程实例，实例可能未恢复",
        {{"error", hold.error()}, {"log_id", log_id}});
    // A missing row and a failed read are logged apart but give the same outcome, as neither tells
    // which instance to resume.
    return {kUnknown};
  }
  if (hold->instance_id.empty()) return {kNoInstance};
  const bool resumed =
      log::WarnIfFailed(engine_.ResumeFromCompliance(ctx, hold->instance_id),
                        "合规批准：关联流程实例恢复失败，实例可能仍停在 compliance_block",
                        {{"log_id", log_id}, {"instance_id", hold->instance_id}});
  // The instance's id goes back in both cases, so that the caller can tell which one is still
  // held.
  return {resumed ? kResumed : kStillHeld, hold->instance_id};
}

db::Query<ApprovalRequest> ReviewDesk::ListPendingApprovals(const Context& ctx,
                                                            std::string_view approver,
                                                            int64_t limit) const {
  return Pending<ApprovalRequest>(ctx, db_)
      .WhereIfSet("approver = ?", approver)
      .Order("created_at DESC")
      .Limit(limit);
}

Result<void> ReviewDesk::DecideApproval(const Context& ctx, std::string_view request_id,
                                        std::string_view status, std::string_view comment) const {
  const auto decide = [&]() -> Result<void> {
    // A database error leaves through TRY; a plain false, where no pending row matched, falls
    // through to the not-found error.
    if (TRY(Review(ctx, request_id, status, comment))) return {};
    return AppError(kErrNotFound, "审批请求不存在或已处理");
  };
  // Weighed as a hold's decision is.
  return comment.empty() ? decide() : rows_.KeepCharged(ctx, comment.size(), decide);
}

// The read serves to refuse with a precise reason. It does not settle the matter, since another
// caller may decide the request between this read and the update in Review, which tests the status
// again.
Result<void> ReviewDesk::ConfirmApproval(const Context& ctx, std::string_view request_id) const {
  const ApprovalRequest request =
      TRY_OR(db_.From<ApprovalRequest>(ctx).Where("request_id = ?", request_id).First(),
             AppError(kErrNotFound, "审批请求不存在"));
  if (!request.is_simple)
    return AppError(kErrValidation, "此审批不支持一键确认（关键节点需详细审核）");
  if (request.status != ReviewStatus::kPending) return AppError(kErrValidation, "审批请求已处理");
  if (TRY(Review(ctx, request_id, ReviewStatus::kApproved, "一键确认"))) return {};
  // The request was pending when read above, so a miss here is reported as a conflict and not as a
  // missing request.
  return AppError(kErrStateConflict,
                  "一键确认未命中（该审批已被并发处置或已失效）：请刷新后查看真实状态");
}

// Gives whether a pending request was changed and leaves the error for a miss to the caller, since
// DecideApproval and ConfirmApproval report it differently.
Result<bool> ReviewDesk::Review(const Context& ctx, std::string_view request_id,
                                std::string_view status, std::string_view comment) const {
  db::Assignments changes = {
      {"status", status}, {"review_comment", comment}, {"reviewed_at", db_.Now()}};
  if (!comment.empty()) changes.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
  const int64_t decided = TRY(Pending<ApprovalRequest>(ctx, db_)
                                  .Where("request_id = ?", request_id)
                                  .Update(std::move(changes)));
  return decided > 0;
}

}  // namespace loom::corvane::flow
