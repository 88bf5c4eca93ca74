#include "corvane/connector/audit_trail.h"

#include <algorithm>

#include "base/core/scope_exit.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/json/escaped_text.h"
#include "base/log/log.h"
#include "corvane/connector/redaction.h"
#include "corvane/connector/sealed_params.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::connector {
namespace {

using Status = model::ConnectorCallStatus;

constexpr int64_t kDefaultListLimit = 100;
constexpr int64_t kMaxListLimit = 500;
const std::optional<std::string> kWiped;

bool HasFailed(const Result<ExecuteResult>& outcome) { return !outcome || outcome->failed(); }

// A text shown as it is, that long, is lent to the statement that keeps the parameters as shown.
constexpr size_t kLentBytes = size_t{1} << 20;

// A long text of the parameters, where it lies in them and in the row's JSON.
struct LongText {
  Json* place;
  std::vector<std::string> path;  // of keys, and of the indexes of items
};

// Of equal keys the row keeps the last, so a text beneath any other is not lent.
bool IsLastOfItsKey(std::span<const Json::Member> members, size_t at) {
  return std::none_of(members.begin() + static_cast<ptrdiff_t>(at) + 1, members.end(),
                      [&](const Json::Member& later) { return later.key == members[at].key; });
}

// The texts beneath `value` that are shown whole and long enough to be lent: sound UTF-8 that the
// row takes as it is.
void FindLongTexts(Json& value, std::vector<std::string>& path, std::vector<LongText>& found) {
  if (value.IsString()) {
    const std::string_view text = value.StringView();
    if (text.size() >= kLentBytes && !text.contains('\0') && IsValidUtf8(text)) {
      found.push_back({&value, path});
    }
    return;
  }
  const std::span<Json::Member> members = value.members();
  for (size_t at = 0; at < members.size(); ++at) {
    if (IsSensitiveKey(members[at].key)) continue;
    const size_t had = found.size();
    path.push_back(members[at].key);
    FindLongTexts(members[at].value, path, found);
    path.pop_back();
    // Looked for only where a text was found, so that many members are not each compared with
    // all the others.
    if (found.size() > had && !IsLastOfItsKey(members, at)) found.resize(had);
  }
  const std::span<Json> items = value.items();
  for (size_t at = 0; at < items.size(); ++at) {
    path.push_back(std::to_string(at));
    FindLongTexts(items[at], path, found);
    path.pop_back();
  }
}

// The statement that writes the longest of the long texts of `params` into the row's JSON where it
// lies, moved into it and left empty in `params` meanwhile; and where it lies in the statement.
// Empty where there is none.
struct Lending {
  db::Sql statement;
  std::vector<std::pair<Json*, size_t>> lent;
  size_t escaped_bytes = 0;  // of the texts as the row's JSON text writes them
};

Lending LendLongTexts(Json& params) {
  std::vector<std::string> path;
  std::vector<LongText> found;
  FindLongTexts(params, path, found);
  Lending lending;
  if (found.empty()) return lending;
  // Only the longest is lent: each text lent is one more change of the whole row's JSON by the
  // database, which holds every one of them until the statement ends, so that many would cost it
  // the row many times over; the others are shown in the text, as shorter ones are.
  const auto longest = std::ranges::max_element(
      found, {}, [](const LongText& text) { return text.place->StringView().size(); });
  std::iter_swap(found.begin(), longest);
  found.resize(1);
  std::string changed = "request";
  for (LongText& text : found) {
    std::string marks = "?";
    for (size_t k = 1; k < text.path.size(); ++k) marks += ", ?";
    changed = fmt::format("jsonb_set({}, ARRAY[{}]::text[], to_jsonb(?::text))", changed, marks);
    for (std::string& key : text.path) lending.statement.values.emplace_back(std::move(key));
    lending.escaped_bytes += json::EscapedSize(text.place->StringView());
    lending.lent.emplace_back(text.place, lending.statement.values.size());
    lending.statement.values.emplace_back(text.place->TakeString());
  }
  lending.statement.text =
      fmt::format("UPDATE connector_audit_logs SET request = {} WHERE id = ?", changed);
  lending.statement.values.emplace_back();  // the row's id, once it is made
  return lending;
}

// Puts the texts back where they were in the parameters.
void GiveBack(Lending& lending) {
  for (auto& [place, at] : lending.lent) *place = Json(db::TakeText(lending.statement.values[at]));
  lending.lent.clear();
}

std::string ResponseOf(const Result<ExecuteResult>& outcome) {
  if (!outcome) return BuildAuditResponse({}, outcome.error().text());
  return BuildAuditResponse(outcome->output, outcome->done() ? "" : outcome->error);
}

// A failed row keeps the digest of its parameters as evidence.
db::Assignments Ending(std::string_view status, std::string response) {
  db::Assignments changes{{"status", status}, {"response", std::move(response)}};
  if (status != Status::kPending) changes.push_back({"raw_request", kWiped});
  if (status == Status::kExecuted) changes.push_back({"params_sha256", kWiped});
  return changes;
}

db::Assignments Decision(const Context& ctx, std::string_view status, const Review& review,
                         Time now) {
  db::Assignments changes = {{"status", status},
                             {"reviewer_id", review.reviewer_id},
                             {"reviewed_at", now},
                             {"review_note", review.note}};
  // A note is weighed as the reviewer's, and the row counts among its project's from then on.
  if (!review.note.empty()) {
    changes.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
  }
  return changes;
}

}  // namespace

AuditTrail::AuditTrail(db::Database db, const secrets::Cipher& cipher, const config::RowRoom& rows)
    : db_(std::move(db)), cipher_(cipher), rows_(rows) {}

Result<AuditTrail::Call> AuditTrail::Open(const Context& ctx, const ExecuteRequest& request,
                                          std::string_view direction, Json* lendable) const {
  // A text too long for the row is refused before it is copied into it.
  const auto& table = model::ConnectorAuditLog::Table();
  TRY(db::CheckTextLength(table, "action", request.tool));
  TRY(db::CheckTextLength(table, "agent_id", request.agent_id));
  TRY(db::CheckTextLength(table, "task_id", request.task_id));
  Call call{.connector_id = request.connector_id,
            .agent_id = request.agent_id,
            .task_id = request.task_id,
            .action = request.tool,
            .direction = std::string(direction),
            .status = Status::kPending};
  if (direction == model::ToolDirection::kWrite) call.params_sha256 = ParamsDigest(request.params);
  // Long texts of the parameters are lent to the statement that writes them into the row, rather
  // than copied into the text shown, and are back where they were once it has run.
  Lending lending;
  if (lendable != nullptr && request.params.IsObject()) lending = LendLongTexts(*lendable);
  const ScopeExit give_back([&] { GiveBack(lending); });
  // The parameters as shown, which may be long, move into the statement: the row returned is
  // without them.
  std::string shown = request.params.IsObject() ? EncodeRedacted(request.params) : "{}";
  // The parameters are kept twice while a write waits for review: shown, and sealed for the run.
  const uint64_t kept = call.connector_id.size() + call.agent_id.size() + call.task_id.size() +
                        call.action.size() + 2 * (shown.size() + lending.escaped_bytes);
  // A call recorded unweighed is the engine's own, and stays no project's.
  if (request.weighed) call.charged_project_id = llm::ChargedProjectID(ctx);
  const auto create = [&]() -> Result<void> {
    Call written = call;
    written.request = std::move(shown);
    if (lending.lent.empty()) {
      TRY(db_.Create(ctx, std::move(written)));
    } else {
      TRY(db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
        TRY(tx.Create(ctx, written));
        lending.statement.values.back() = written.id;
        TRY(tx.Exec(ctx, lending.statement));
        return {};
      }));
    }
    call.id = written.id;
    call.created_at = written.created_at;
    return {};
  };
  TRY(request.weighed ? rows_.KeepCharged(ctx, kept, create) : rows_.Unweighed("", kept, create),
      "create audit log");
  return call;
}

Result<void> AuditTrail::Hold(const Context& ctx, uint64_t audit_id, const Json& params) const {
  return KeepSealed(ctx, audit_id, SealAuditRawParams(cipher_, params));
}

Result<void> AuditTrail::Hold(const Context& ctx, uint64_t audit_id, Json&& params) const {
  return KeepSealed(ctx, audit_id, SealAuditRawParams(cipher_, std::move(params)));
}

Result<void> AuditTrail::KeepSealed(const Context& ctx, uint64_t audit_id,
                                    std::optional<std::string> sealed) const {
  // The sealed text, which may be long, moves into the statement.
  db::Assignments changes;
  changes.push_back({"raw_request", sealed ? db::Value(*std::move(sealed)) : db::Value()});
  TRY(PendingRow(ctx, audit_id).Update(std::move(changes)), "hold audit log");
  return {};
}

Result<void> AuditTrail::Complete(const Context& ctx, uint64_t audit_id,
                                  const Result<ExecuteResult>& outcome) const {
  const std::string_view status = HasFailed(outcome)          ? Status::kFailed
                                  : outcome->pending_review() ? Status::kPending
                                                              : Status::kExecuted;
  std::string response = ResponseOf(outcome);
  const uint64_t answered = response.size();
  const auto rows = Row(ctx.Detached(), audit_id).Update(Ending(status, std::move(response)));
  if (rows && *rows > 0) CountAnswer(ctx, audit_id, answered);
  log::ErrorIfFailed(
      rows,
      "connector audit: completeAudit UPDATE 失败，将残留僵尸 pending（需对账修复，见 FIX-019 §五.4）",
      {{"audit_id", audit_id}, {"target_status", status}});
  if (TRY(rows) == 0) {
    log::Warn("connector audit: completeAudit 未命中任何行（审计单缺失？）",
              {{"audit_id", audit_id}});
  }
  return {};
}

Result<AuditTrail::Call> AuditTrail::Claim(const Context& ctx, uint64_t audit_id,
                                           const Review& review) const {
  int64_t claimed = 0;
  TRY(KeepReview(ctx, review,
                 [&]() -> Result<void> {
                   claimed = TRY(PendingRow(ctx, audit_id)
                                     .Update(Decision(ctx, Status::kApproved, review, db_.Now())));
                   return {};
                 }),
      "claim audit log");
  auto call = Row(ctx.Detached(), audit_id).First();
  if (claimed > 0) return TRY(std::move(call), "audit log not found");
  if (!call) return AppErrorf(kErrNotFound, "audit log {} not found", audit_id);
  return AppErrorf(kErrValidation, "audit log {} already processed (status={})", audit_id,
                   call->status);
}

Result<void> AuditTrail::RejectAudit(const Context& ctx, uint64_t audit_id,
                                     const Review& review) const {
  db::Assignments changes = Decision(ctx, Status::kRejected, review, db_.Now());
  changes.push_back({"raw_request", kWiped});
  changes.push_back({"params_sha256", kWiped});
  int64_t rejected = 0;
  TRY(KeepReview(ctx, review, [&]() -> Result<void> {
    rejected = TRY(PendingRow(ctx, audit_id).Update(changes));
    return {};
  }));
  if (rejected == 0) return Errorf("audit log {} status is not pending", audit_id);
  return {};
}

Result<void> AuditTrail::KeepReview(const Context& ctx, const Review& review,
                                    const config::RowRoom::Write& write) const {
  // A review without a note keeps next to nothing: a call that waits is decided even where the
  // room is full.
  if (review.note.empty()) return write();
  return rows_.KeepCharged(ctx, review.reviewer_id.size() + review.note.size(), write);
}

void AuditTrail::CountAnswer(const Context& ctx, uint64_t audit_id, uint64_t bytes) const {
  // The answer is the connector's, not the caller's: it is kept however full the room is, and
  // counts to the project that its call was charged to.
  const auto charged = Row(ctx.Detached(), audit_id)
                           .Select("COALESCE(charged_project_id, '')")
                           .ScanOne<std::string>();
  if (log::WarnIfFailed(charged, "connector audit: the charge of an answered call is unread",
                        {{"audit_id", audit_id}})) {
    rows_.Stored(*charged, bytes);
  }
}

Result<void> AuditTrail::ReleaseClaim(const Context& ctx, uint64_t audit_id,
                                      std::string_view note) const {
  const auto rows = Row(ctx.Detached(), audit_id)
                        .Where("status = ?", Status::kApproved)
                        .Update({{"status", Status::kPending},
                                 {"reviewer_id", ""},
                                 {"reviewed_at", std::optional<Time>()},
                                 {"review_note", note}});
  if (!log::ErrorIfFailed(rows, "connector audit: 审批退回 pending 失败，审计单停在 approved",
                          {{"audit_id", audit_id}})) {
    return Errorf(kErrAuditTerminalWriteUnfinalized, "退回 pending 失败: {}", rows.error());
  }
  return {};
}

Result<void> AuditTrail::FinishApproval(const Context& ctx, uint64_t audit_id,
                                        const Result<ExecuteResult>& outcome,
                                        std::string_view stage) const {
  std::string response = ResponseOf(outcome);
  const uint64_t answered = response.size();
  auto changes =
      Ending(HasFailed(outcome) ? Status::kFailed : Status::kExecuted, std::move(response));
  changes.push_back({"reviewed_at", db_.Now()});
  const auto rows = Row(ctx.Detached(), audit_id).Update(changes);
  if (rows && *rows > 0) CountAnswer(ctx, audit_id, answered);
  if (!log::ErrorIfFailed(rows,
                          "connector audit: ApproveAudit 终态 UPDATE 失败，审计单停在 approved 且 "
                          "raw_request 密文未擦除（需按 FIX-019 §五.4 对账修复）",
                          {{"audit_id", audit_id}, {"stage", stage}})) {
    return Errorf(kErrAuditTerminalWriteUnfinalized, "终态 UPDATE 失败（stage={}）: {}", stage,
                  rows.error());
  }
  if (*rows > 0) return {};
  log::Error(
      "connector audit: ApproveAudit 终态 UPDATE 命中 0 行（审计行缺失/已删），终态与密文擦除均未送达",
      {{"audit_id", audit_id}, {"stage", stage}});
  return Errorf(kErrAuditTerminalWriteUnfinalized,
                "终态 UPDATE 命中 0 行（stage={}，审计行缺失？）", stage);
}

Result<void> AuditTrail::MarkAuditReviewSubmitFailed(const Context& ctx, uint64_t audit_id,
                                                     std::string_view reason) const {
  if (audit_id == 0) return Error("audit id is zero");
  const auto rows = PendingRow(ctx.Detached(), audit_id)
                        .Update({{"review_note", fmt::format("review_node_failed: {}", reason)}});
  log::ErrorIfFailed(rows, "connector audit: 送审失败注记写入失败（取证不变量可能失真）",
                     {{"audit_id", audit_id}});
  if (TRY(rows) == 0) {
    log::Warn("connector audit: 送审失败注记未命中 pending 单（可能已被处理）",
              {{"audit_id", audit_id}});
  }
  return {};
}

db::Query<AuditTrail::Call> AuditTrail::ListAuditLogs(const Context& ctx,
                                                      std::string_view connector_id,
                                                      std::string_view status,
                                                      int64_t limit) const {
  return db_.From<Call>(ctx)
      .Select(
          "id, connector_id, agent_id, task_id, action, direction, status, request, response, "
          "reviewer_id, reviewed_at, review_note, created_at")
      .WhereIfSet("connector_id = ?", connector_id)
      .WhereIfSet("status = ?", status)
      .Order("created_at DESC, id DESC")
      .Limit(limit >= 1 && limit <= kMaxListLimit ? limit : kDefaultListLimit);
}

db::Query<AuditTrail::Call> AuditTrail::Row(const Context& ctx, uint64_t audit_id) const {
  return db_.From<Call>(ctx).WhereID(audit_id);
}

db::Query<AuditTrail::Call> AuditTrail::PendingRow(const Context& ctx, uint64_t audit_id) const {
  return Row(ctx, audit_id).Where("status = ?", Status::kPending);
}

}  // namespace loom::corvane::connector
