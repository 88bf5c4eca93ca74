/*
 * Creates, finds and settles a project's growth advice. Deferring and declining both set a status
 * and a deadline through `Shelved`, and `AdviceInCooldown` reads these two columns to tell whether
 * the same type and role may be advised again. The changes are written by `UpdateAdvice`, which
 * finds its row by `AdviceRow`.
 */
#include "corvane/evo/advice.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::evo {
namespace {

constexpr int64_t kDefaultCooldownDays = 7;
constexpr int64_t kRollbackCooldownDays = 14;
constexpr int64_t kMaxCooldownDays = 36'500;  // Keeps the deadline from overflowing.

// A decline's reason follows what the advice gave, after a joint where it gave any.
constexpr auto kReasonJoint = "；";
constexpr auto kReasonMark = "拒绝原因：";
// An empty or null reason becomes null, which makes the joint null too, and COALESCE turns that
// into nothing. A stored "a" declined with "b" gives "a；拒绝原因：b", an empty one "拒绝原因：b". The texts
// repeat the two constants above, by which the addition is weighed, so they must change together.
constexpr auto kAppendReason = "COALESCE(NULLIF(reason, '') || '；', '') || '拒绝原因：' || ?";

// For example, 0 or -3 days become 7, 30 stay 30, and 50,000 become 36,500.
db::Assignments Shelved(const Project& project, const char* status, int64_t days) {
  const Duration cooldown =
      Days(days > 0 ? std::min(days, kMaxCooldownDays) : kDefaultCooldownDays);
  return {{"status", status}, {"cooldown_until", project.db.Now() + cooldown}};
}

// Passes on a failure but not what the update gives, so a caller that must report an unknown id
// looks for the row first.
Result<void> UpdateAdvice(const Project& project, std::string_view advice_id,
                          db::Assignments changes) {
  TRY(AdviceRow(project, advice_id).Update(std::move(changes)));
  return {};
}

}  // namespace

GrowthAdvice NewAdvice(const Project& project, std::string_view type) {
  // Read once, so that both stamps of new advice are equal.
  const Time now = project.db.Now();
  return {.project_id = project.project_id,
          .advice_id = std::string(kAdviceIDPrefix) + crypto::NewUuid(),
          .type = std::string(type),
          .skills_draft = "[]",
          .priority = model::AdvicePriority::kRequired,
          .status = AdviceStatus::kPending,
          .evidence = "[]",
          .created_at = now,
          .updated_at = now};
}

// Only builds the query; the caller finishes it with `First`, `Exists` or `Update`.
db::Query<GrowthAdvice> AdviceRow(const Project& project, std::string_view advice_id) {
  return project.Of<GrowthAdvice>().Where("advice_id = ?", advice_id);
}

Result<GrowthAdvice> GetAdvice(const Project& project, std::string_view advice_id) {
  return TRY_OR(AdviceRow(project, advice_id).First(),
                AppErrorf(kErrNotFound, "建议 {} 不存在", advice_id));
}

db::Query<GrowthAdvice> AdviceOfStatus(const Project& project, std::string_view status) {
  // The id settles the order of advice created at the same moment.
  return project.Of<GrowthAdvice>()
      .Where("status = ?", FirstNonEmpty({status, AdviceStatus::kPending}))
      .Order("created_at DESC, id DESC");
}

Result<AdviceList> ListAdvice(const Project& project, std::string_view status) {
  return AdviceOfStatus(project, status).Find();
}

Result<bool> AdviceInCooldown(const Project& project, std::string_view type,
                              std::string_view role_key) {
  // Pending or accepted advice blocks whatever its deadline. Other advice blocks while its
  // deadline lies ahead: declined for 7 days, it no longer counts from the exact end of the
  // seventh.
  return project.Of<GrowthAdvice>()
      .Where("type = ? AND role_key = ?", type, role_key)
      .Where("cooldown_until > ? OR status IN (?, ?)", project.db.Now(), AdviceStatus::kPending,
             AdviceStatus::kAccepted)
      .Exists();
}

Result<Names> ParseSkillsDraft(const std::string& text) {
  // "{}" and "null" are no lists of texts, but stand for no skills here rather than for an error.
  if (IsOneOf(text, {"", "{}", "null"})) return Names();
  return TRY_OR(json::Decode<Names>(text),
                AppError(kErrValidation, "解析 skills_draft 失败: 非法 JSON 数组"));
}

Result<void> DeferAdvice(const Project& project, std::string_view advice_id,
                         int64_t cooldown_days) {
  // Read just for its error when the project has no such advice.
  TRY(GetAdvice(project, advice_id));
  return UpdateAdvice(project, advice_id, Shelved(project, AdviceStatus::kDeferred, cooldown_days));
}

Result<void> DeclineAdvice(const Project& project, const config::RowRoom& rows,
                           std::string_view advice_id, std::string_view operator_id,
                           std::string reason, int64_t cooldown_days) {
  // Asks for existence instead of using `GetAdvice`, which would read the row with its reason.
  if (!TRY(AdviceRow(project, advice_id).Exists())) {
    return AppErrorf(kErrNotFound, "建议 {} 不存在", advice_id);
  }
  db::Assignments changes = Shelved(project, AdviceStatus::kDeclined, cooldown_days);
  changes.push_back({"decided_by", operator_id});
  // Without a reason the row gains no free text, so there is nothing to weigh.
  if (reason.empty()) return UpdateAdvice(project, advice_id, std::move(changes));
  // Taken before `reason` is moved away. The sizes are in UTF-8 bytes: "no" weighs 3 + 15 + 2 =
  // 20. The joint counts even if the row has no reason yet, so the sum is never too low.
  const uint64_t kept =
      std::string_view(kReasonJoint).size() + std::string_view(kReasonMark).size() + reason.size();
  // Appended where the row lies, so that a reason grown long over many declines is never read;
  // the caller's is moved on to the statement, not copied.
  db::Sql appended{kAppendReason, {}};
  appended.values.emplace_back(std::move(reason));
  changes.push_back({"reason", std::move(appended)});
  // The lambda moves `changes` out, so it is good for a single call.
  return rows.Keep(project.ctx, project.project_id, kept,
                   [&] { return UpdateAdvice(project, advice_id, std::move(changes)); });
}

Result<void> MarkAdviceApplied(const Project& project, std::string_view advice_id,
                               std::string_view operator_id) {
  return UpdateAdvice(project, advice_id,
                      {{"status", AdviceStatus::kApplied},
                       {"applied_at", project.db.Now()},
                       {"applied_by", operator_id}});
}

Result<void> DeclineRolledBackAdvice(const Project& project, std::string_view advice_id) {
  // Writes no reason and no `decided_by`, so what the row says of them stays.
  return UpdateAdvice(project, advice_id,
                      Shelved(project, AdviceStatus::kDeclined, kRollbackCooldownDays));
}

}  // namespace loom::corvane::evo
