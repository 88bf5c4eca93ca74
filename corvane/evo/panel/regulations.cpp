/*
 * Defines the regulation dials in one table and serves both showing and changing them from it.
 * Each dial pairs its limits with a reader and, if it can be changed, a writer from dial_values.
 * AssembleRegulations overlays stored rows on the table and reads the current values.
 * ApplyRegulation checks a value against the table itself, then runs the writer and the change log
 * in one transaction. The table is filled in the constructor and the methods are const.
 */
#include "corvane/evo/panel/regulations.h"

#include "base/core/number.h"
#include "corvane/errors/errors.h"
#include "corvane/evo/audit_trail.h"
#include "corvane/evo/panel/dial_values.h"

namespace loom::corvane::evo {
namespace {

// The values are the indexes of the labels, so five labels give the range 0 to 4. `options` must
// not be empty, or size() - 1 would wrap around. The size is read before the move, as initialisers
// run in the order of the fields.
RegulationView Choice(std::string dimension, std::string source_engine, Names options) {
  return {.dimension = std::move(dimension),
          .max_val = static_cast<double>(options.size() - 1),
          .source_engine = std::move(source_engine),
          .options = std::move(options)};
}

// Leaves `value` and `read_only` for AssembleRegulations to fill in.
RegulationView ViewOf(const model::AgentRegulation& row) {
  return {.dimension = row.dimension,
          .min_val = row.min_val,
          .max_val = row.max_val,
          .step = row.step,
          .mandatory = row.mandatory,
          .source_engine = row.source_engine};
}

Result<void> CheckRange(const RegulationView& dial, double value) {
  // Comes before the range so that switching off a mandatory dial gets its own message. For
  // autonomy it is also what refuses 0, which lies within the range of 0 to 100. A budget of 0.3
  // passes here and fails the range, which starts at 0.5.
  if (dial.mandatory && value <= 0) {
    return AppErrorf(kErrValidation, "维度 {} 为安全底线（mandatory），不可关闭", dial.dimension);
  }
  // Asks whether the value is inside, not whether it is outside: NaN fails both comparisons and is
  // refused.
  if (value >= dial.min_val && value <= dial.max_val) return {};
  return AppErrorf(kErrValidation, "维度 {} 值 {} 超出允许区间 [{}, {}]", dial.dimension,
                   FormatFloat(value), FormatFloat(dial.min_val), FormatFloat(dial.max_val));
}

}  // namespace

// The model_level reader keeps a reference to the router, which must therefore outlive this
// object. The order of the table is the order of the views.
Regulations::Regulations(const llm::Router& router)
    : dials_{
          {.view = {.dimension = "budget",
                    .min_val = 0.5,
                    .max_val = 500,
                    .mandatory = true,
                    .source_engine = "resource_governor"},
           .read = ReadBudget,
           .write = ApplyBudget},
          {.view = {.dimension = "autonomy",
                    .max_val = 100,
                    .step = 5,
                    .mandatory = true,
                    .source_engine = "trust"},
           .read = ReadAutonomy,
           .write = ApplyAutonomy},
          {.view = Choice("opt_freq", "optimization", {"关闭", "月", "周", "日", "实时"}),
           .read = ReadOptFreq,
           .write = ApplyOptFreq},
          {.view = Choice("opt_intensity", "optimization", {"light", "standard", "deep"}),
           .read = ReadOptIntensity,
           .write = ApplyOptIntensity},
          {.view = Choice("model_level", "llm_router", {"flash", "normal", "pro"}),
           .read = [&router](const Project&) { return ReadModelLevel(router); },
           .why_read_only = "llm router 无公开写入口"},
          {.view = {.dimension = "concurrency", .max_val = 10, .source_engine = "scheduler"},
           .read = ReadConcurrency,
           .why_read_only = "max_parallel 当前零执行器读者，写了不影响轮次；见 ISSUE-W4-44"},
          {.view = {.dimension = "skill_count",
                    .min_val = 1,
                    .max_val = 1000,
                    .source_engine = "skill_lib"},
           .read = ReadSkillCount,
           .why_read_only = "由 role_versions 派生"},
          {.view = Choice("report_freq", "report", {"关闭", "周", "日", "每任务"}),
           .read = [](const Project&) { return 1.0; },
           .why_read_only = "报告引擎 AnalyzerConfig 未接入"},
      } {}

Result<std::vector<RegulationView>> Regulations::AssembleRegulations(const Project& project) const {
  using Row = model::AgentRegulation;
  // Newest first, so the search below takes the latest row when a dimension has several.
  const auto stored = TRY(project.Of<Row>().Order("id DESC").Find(), "load regulation meta");
  std::vector<RegulationView> views;
  for (const Dial& dial : dials_) {
    const auto row = std::ranges::find(stored, dial.view.dimension, &Row::dimension);
    RegulationView& view = views.emplace_back(row == stored.end() ? dial.view : ViewOf(*row));
    // The value comes from the dial's source even when a stored row supplies the limits, and an
    // absent writer is what makes a dial read-only.
    view.value = dial.read(project);
    view.read_only = !dial.write;
  }
  return views;
}

Result<void> Regulations::ApplyRegulation(const Project& project, const config::RowRoom& rows,
                                          const std::string& dimension, double value) const {
  const auto dial = std::ranges::find_if(
      dials_, [&](const Dial& candidate) { return candidate.view.dimension == dimension; });
  if (dial == dials_.end()) return AppErrorf(kErrValidation, "未知调控维度: {}", dimension);
  // The range is checked before the writer: 11 for concurrency is reported as out of range, 5 as
  // read-only.
  TRY(CheckRange(dial->view, value));
  if (!dial->write) {
    return AppErrorf(kErrValidation, "维度 {} 为只读（{}）", dimension, dial->why_read_only);
  }
  const Change change{.entity_id = dimension,
                      .action = OrgAction::kRegulation,
                      .detail = {{"dimension", dimension}, {"value", value}},
                      .reason = fmt::format("定量调控 {} → {}", dimension, FormatDecimal(value)),
                      .operator_id = "evo_engine"};
  // The change is built beforehand because its size is needed to ask for room.
  return rows.Keep(project.ctx, project.project_id, KeptBytes(change), [&] {
    // If the log entry fails, its error rolls back the new value too. The writers get `tx`, not
    // `project`, since a write through the pool would escape that rollback.
    return Atomically(project, [&](const Project& tx) -> Result<void> {
      TRY(dial->write(tx, value));
      return WriteChangeLog(tx, change);
    });
  });
}

}  // namespace loom::corvane::evo
