/*
 * Writes the report that closes a project. Collector gathers the figures on goals, tasks, money
 * and knowledge, BuildClosingSummary turns them into text, and GenerateClosingReport stores both
 * together as JSON in a draft report. A figure that cannot be read counts as 0 and does not stop
 * the report; only saving it can fail. FindClosingReport reads the newest one back.
 */
#include "corvane/autoops/accounting/budget/closing_report.h"

#include "base/log/log.h"
#include "corvane/autoops/accounting/spend.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/objective.h"
#include "corvane/model/org_document.h"

namespace loom::corvane::autoops {
namespace {

// Rates are in percent.
struct GoalCompletion {
  int64_t total = 0;
  int64_t achieved = 0;
  double rate = 0;
};
// These names become the keys of the stored JSON, so renaming a field changes the format of new
// reports.
JSON_FIELDS(GoalCompletion, total, achieved, rate);

struct TaskCompletion {
  int64_t total = 0;
  int64_t completed = 0;
  double completion_rate = 0;
  double redo_rate = 0;
};
JSON_FIELDS(TaskCompletion, total, completed, completion_rate, redo_rate);

// Extends the spend figures, so JSON_BASE has to list those of the base as well. Money fills the
// base part first, then `income` and `roi`.
struct SpendAndIncome : Spend {
  double income = 0;
  double roi = 0;  // A ratio.
};
JSON_FIELDS(SpendAndIncome, JSON_BASE(Spend), income, roi);

struct KnowledgeStock {
  int64_t knowledge_documents = 0;
  int64_t case_studies = 0;
  int64_t role_sops = 0;
};
JSON_FIELDS(KnowledgeStock, knowledge_documents, case_studies, role_sops);

// `text` is derived from the other members and stored beside them, so a reader can use either the
// figures or the finished wording.
struct ClosingContent {
  GoalCompletion goal;
  TaskCompletion tasks;
  SpendAndIncome spend;
  KnowledgeStock knowledge;
  std::string title;
  std::string text;
};
JSON_FIELDS(ClosingContent, goal, knowledge, spend, tasks, text, title);

// Reads the figures of one project.
struct Collector : ProjectRows {
  // A failed count is logged and becomes 0, so in the report it looks the same as a true zero; the
  // log tells them apart.
  int64_t Count(const auto& rows, std::string_view warning) const {
    const auto count = rows.Count();
    log::WarnIfFailed(count, warning, {{"project_id", project_id}});
    return count.value_or(0);
  }

  // Counts objectives of any status in the total, archived ones included, unlike the check that
  // ends a project. 3 achieved of 4 give a rate of 75.
  GoalCompletion Goals() const {
    const auto objectives = Of<model::Objective>();
    const auto total = Count(objectives, "collectGoalCompletion：Count 目标总数失败，total 将为 0");
    const auto achieved = Count(objectives.Where("status = ?", model::ObjectiveStatus::kAchieved),
                                "collectGoalCompletion：Count 达成目标数失败，achieved 将为 0");
    return {total, achieved, Ratio(achieved, total) * 100};
  }

  // The two rates have different bases: completion is measured against tasks, redo against
  // acceptance records. With 8 of 10 tasks finished and 1 redo among 5 records, they are 80 and
  // 20.
  TaskCompletion Tasks() const {
    const auto tasks = Of<model::AutoOpsTask>();
    const auto checks = Of<model::AcceptanceRecord>();
    const auto total = Count(tasks, "collectTaskCompletion：Count 任务总数失败，total 将为 0");
    const auto completed = Count(tasks.Where("status = ?", model::TaskStatus::kFinished),
                                 "collectTaskCompletion：Count 已完成任务数失败，completed 将为 0");
    const auto checked =
        Count(checks, "collectTaskCompletion：Count 验收记录数失败，accepted 将为 0");
    const auto redone = Count(checks.Where("verdict = ?", model::AcceptanceStatus::kRedo),
                              "collectTaskCompletion：Count 返工记录数失败，redo 将为 0");
    return {total, completed, Ratio(completed, total) * 100, Ratio(redone, checked) * 100};
  }

  // The return is worked out from the ledger's income and the token cost; the ledger's expenses
  // play no part. A query that fails leaves its figures at 0.
  SpendAndIncome Money() const {
    const Spend spend =
        Of<model::TokenBillingRecord>().Select(kSpendColumns).ScanOne<Spend>().value_or(Spend());
    const double income = Ledger(model::LedgerType::kIncome).Sum("amount").value_or(0);
    return {spend, income, ReturnOnInvestment(income, spend.token_cost)};
  }

  KnowledgeStock Knowledge() const {
    return {Count(Of<model::KnowledgeDocument>(),
                  "collectKnowledge：Count 知识文档数失败，docs 将为 0"),
            Count(Of<model::CaseStudy>(), "collectKnowledge：Count 案例数失败，cases 将为 0"),
            Count(Of<model::OrgDocument>().Where("type = ?", model::OrgDocumentType::kSop),
                  "collectKnowledge：Count SOP 数失败，sops 将为 0")};
  }
};

// The binding must name the members in their declared order, and the arguments must follow the
// order of the placeholders. Only `roi` is scaled here, since it is a ratio while the rates are
// already in percent: 0.5 prints as 50.00%.
std::string BuildClosingSummary(const ClosingContent& content) {
  const auto& [goal, tasks, spend, knowledge, title, text] = content;
  return fmt::format(
      "# 项目结项报告\n\n"
      "## 一、目标达成情况\n"
      "- 目标总数：{}，达成：{}，达成率：{:.0f}%\n\n"
      "## 二、任务完成情况\n"
      "- 任务总数：{}，完成：{}，完成率：{:.1f}%\n"
      "- 验收返工率：{:.1f}%\n\n"
      "## 三、花费与收益\n"
      "- Token 费用：{:.4f} 元（其中估算：{:.4f} 元 / {} 条；未计量留痕：{} 轮）\n"
      "- 项目收入：{:.2f} 元\n"
      "- ROI：{:.2f}%\n\n"
      "## 四、知识沉淀清单\n"
      "- 知识文档：{}\n"
      "- 优秀案例：{}\n"
      "- SOP 活文档：{}\n\n"
      "## 五、经验总结\n"
      "项目已终止，沉淀的知识与经验已归档，可作为后续项目模板复用。",
      goal.total, goal.achieved, goal.rate, tasks.total, tasks.completed, tasks.completion_rate,
      tasks.redo_rate, spend.token_cost, spend.estimated_cost, spend.estimated_count,
      spend.unmetered_count, spend.income, spend.roi * 100, knowledge.knowledge_documents,
      knowledge.case_studies, knowledge.role_sops);
}

}  // namespace

// Each call adds a new report and leaves earlier ones in place.
Result<model::AIReport> GenerateClosingReport(const Context& ctx, const db::Database& db,
                                              std::string_view project_id) {
  // The inner braces fill the ProjectRows base of the aggregate.
  const Collector collect{{ctx, db, project_id}};
  // Read once, so the date in the title and the creation time agree.
  const Time now = db.Now();
  ClosingContent content{.goal = collect.Goals(),
                         .tasks = collect.Tasks(),
                         .spend = collect.Money(),
                         .knowledge = collect.Knowledge(),
                         .title = fmt::format("项目结项报告 ({})", now.Format(kDatePattern))};
  // Needs the collected figures and must come before the encoding, or the stored JSON would hold
  // an empty text.
  content.text = BuildClosingSummary(content);

  model::AIReport report{.project_id = std::string(project_id),
                         .type = model::AIReportType::kClosing,
                         .title = content.title,
                         .content = json::Encode(content),
                         .suggestion = "[]",
                         .status = model::AIReportStatus::kDraft,
                         .created_at = now};
  TRY(db.Create(ctx, report), "save closing report");
  log::Info("budget: closing report generated",
            {{"project_id", project_id}, {"report_id", report.id}});
  return report;
}

// A project may have several closing reports; sorting by creation time, newest first, picks the
// latest.
Result<model::AIReport> FindClosingReport(const Context& ctx, const db::Database& db,
                                          std::string_view project_id) {
  return db.From<model::AIReport>(ctx)
      .Unscoped()
      .Where("project_id = ? AND type = ?", project_id, model::AIReportType::kClosing)
      .Order("created_at DESC")
      .First();
}

}  // namespace loom::corvane::autoops
