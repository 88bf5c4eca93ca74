/*
 * Takes one research task through decomposing, researching and summarizing to done, recording each
 * stage in its row. Every stage passes through Advance, whose false result ends the run, so a
 * cancelled task stops at the next update. Row writes use the caller's context, while models and
 * searches use one with a time limit; after that limit the row can still be brought to its end.
 */
#include "corvane/service/research/job.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/ai_report.h"

namespace loom::corvane::research {
namespace {

using model::ResearchStatus;

// Covers all model calls and searches of a run together, not each one.
constexpr Duration kTimeLimit = 20min;
// The questions share the first 90 percent; the rest is for writing the report.
constexpr int64_t kResearchedPercent = 90;
constexpr size_t kMaxTitleChars = 255;

llm::Attribution AttributionOf(const model::DeepResearchTask& task) {
  if (task.project_id.empty()) return {.missing_reason = "unbound_run"};
  return {task.project_id, task.company_id, "background_task"};
}

}  // namespace

// Members are initialized in the order of their declaration, so `work_` reads the task before
// `task_` takes it over. Declaring `task_` ahead of `work_` would make the attribution read a
// moved-from task.
Job::Job(const Context& ctx, const db::Database& db, const Author& author, const Gatherer& gatherer,
         model::DeepResearchTask task)
    : ctx_(ctx),
      work_(ctx.WithTimeout(kTimeLimit).With(AttributionOf(task))),
      db_(db),
      author_(author),
      gatherer_(gatherer),
      task_(std::move(task)) {}

bool Job::Run() {
  if (!Advance(ResearchStatus::kDecomposing, {{"error_msg", ""}},
               "deep research: update decomposing failed")) {
    return false;
  }
  const Questions questions = author_.Decompose(work_, task_.topic, task_.depth);
  const auto material = Research(questions);
  // `material` is tested for presence, not for text: empty material still leads to a report. The
  // chain stops at the first false, so the model is not asked to write for a task that has ended.
  return material &&
         Advance(ResearchStatus::kSummarizing, {{"progress", kResearchedPercent}},
                 "deep research: update summarizing failed") &&
         Publish(author_.Write(work_, task_.topic, questions, *material));
}

std::optional<std::string> Job::Research(const Questions& questions) {
  const int64_t total = std::ssize(questions);
  if (!Advance(
          ResearchStatus::kResearching,
          {{"sub_questions", json::Encode(questions)}, {"total_count", total}, {"progress", 0}},
          "deep research: update researching failed")) {
    return std::nullopt;
  }

  std::string material;
  int64_t done = 0;
  int64_t sources = 0;
  for (const std::string& question : questions) {
    // Passes the index from 0 and leaves `done` as the count including this question, which the
    // update below needs.
    Findings found = gatherer_.Gather(work_, task_, done++, question);
    material += found.material;
    sources += std::ssize(found.sources);
    // A failure here costs only the source rows; the material still reaches the report.
    log::WarnIfFailed(db_.CreateAll(ctx_, found.sources), "deep research: create sources failed",
                      {{"task_id", task_.task_id}});
    // Multiplying first keeps the integer division useful: 3 of 4 questions give 270 / 4 = 67,
    // whereas 3 / 4 would give 0. Without questions the loop does not run, so `total` is not 0
    // here.
    if (!Advance(ResearchStatus::kResearching,
                 {{"done_count", done},
                  {"sources_count", sources},
                  {"progress", done * kResearchedPercent / total}},
                 "deep research: update progress failed")) {
      return std::nullopt;
    }
  }
  return material;
}

bool Job::Publish(const Report& report) {
  // A task that was cancelled while the model wrote must leave no report behind.
  if (!Advance(ResearchStatus::kSummarizing, {}, "deep research: update summarizing failed")) {
    return false;
  }
  model::AIReport row{.project_id = task_.project_id,
                      .type = model::AIReportType::kDeepResearch,
                      .title = CutChars(report.title, kMaxTitleChars),
                      .content = json::Encode(report)};
  // The report is stored before the task is marked done, because the final update needs its id.
  if (const auto stored = db_.Create(ctx_, row); !stored) {
    const Error failure = stored.error().Wrap("写入研究报告失败");
    log::Error("deep research failed", {{"error", failure}, {"task_id", task_.task_id}});
    Advance(ResearchStatus::kFailed, {{"error_msg", failure.text()}},
            "deep research: mark failed failed");
    return false;
  }
  return Advance(ResearchStatus::kDone, {{"report_id", row.id}, {"progress", 100}},
                 "deep research: finalize failed");
}

// When the caller's context has ended, the row keeps its status, so that the next start-up can
// fail it.
bool Job::Advance(std::string_view status, db::Assignments changes, std::string_view complaint) {
  if (ctx_.Done()) return false;
  changes.push_back({"status", status});
  const auto rows = db_.From<model::DeepResearchTask>(ctx_)
                        .Where("task_id = ? AND status NOT IN (?, ?)", task_.task_id,
                               ResearchStatus::kDone, ResearchStatus::kFailed)
                        .Update(changes);
  // One updated row means go on, none means the task has ended or is gone. A failed update also
  // means go on, as it says nothing about the task's status.
  return !log::ErrorIfFailed(rows, complaint, {{"task_id", task_.task_id}}) || *rows == 1;
}

}  // namespace loom::corvane::research
