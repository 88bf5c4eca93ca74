/*
 * Reads and writes one key of a project's JSON configuration, the stage state, and leaves the
 * other keys alone. Since the whole document is one column, a write is a compare-and-swap: read
 * the row, change the key in a copy, and update only if the text is still what was read. A lost
 * race starts again from a fresh read, up to kMaxSwaps times.
 */
#include "corvane/evo/stage_state.h"

#include "corvane/errors/errors.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::evo {
namespace {

using model::OrgStageState;
using model::ProjectConfig;

constexpr auto kStageKey = "org_stage";
constexpr int kMaxSwaps = 5;

Result<ProjectConfig> LoadRow(const Project& project) {
  return TRY(project.Of<ProjectConfig>().First(), "load project config");
}

Result<JsonMap> DecodeConfig(const std::string& text) {
  if (text.empty()) return JsonMap();
  return TRY(json::Decode<JsonMap>(text), "unmarshal project config");
}

// `now` serves only as the detection time of the default, which therefore changes with each read
// until a state is stored.
Result<OrgStageState> StateIn(const JsonMap& config, Time now) {
  const auto stored = config.find(kStageKey);
  if (stored == config.end()) {
    return OrgStageState{.stage_id = model::StageID::kStartup,
                         .maturity = model::StageMaturity::kNotReached,
                         .detected_at = now};
  }
  return TRY(json::Decode<OrgStageState>(stored->second), "unmarshal org_stage");
}

Result<void> RequireStage(const OrgStageState& state, std::string_view expected) {
  if (state.stage_id == expected) return {};
  return Error(kErrStageStaleExpectation)
      .Reword(fmt::format("{}：期望阶段 {}，实际已是 {}（期间发生阶段切换，结论须按新阶段重推导）",
                          kErrStageStaleExpectation.text, expected, state.stage_id));
}

}  // namespace

Result<OrgStageState> GetProjectStage(const Project& project) {
  const auto row = LoadRow(project);
  // Only a missing row stands for an empty configuration; other read errors are returned, so they
  // cannot pass for the startup stage.
  if (!row && !row.error().Is(ErrorKind::kNotFound)) return row.error();
  return StateIn(TRY(DecodeConfig(row ? row->config : "")), project.db.Now());
}

Result<void> SetProjectStage(const Project& project, const OrgStageState& state,
                             std::string_view expected_stage) {
  for (int attempt = 0; attempt < kMaxSwaps; ++attempt) {
    const ProjectConfig row = TRY(LoadRow(project));
    JsonMap config = TRY(DecodeConfig(row.config));
    if (!expected_stage.empty()) {
      // Checked again in each round, because the write that won the race may have changed the
      // stage.
      const OrgStageState current = TRY(StateIn(config, project.db.Now()));
      TRY(RequireStage(current, expected_stage));
    }
    config[kStageKey] = state;
    // COALESCE lets a NULL column match the empty text. One updated row means the swap took place;
    // none means the text has changed, and the loop reads again.
    const auto unchanged = project.Of<ProjectConfig>().WhereID(row.id).Where(
        "COALESCE(CAST(config AS text), '') = ?", row.config);
    if (TRY(unchanged.Update({{"config", json::Encode(config)}})) == 1) return {};
  }
  return AppErrorf(kErrInternal, "写入阶段状态失败：project_config 并发变更冲突，重试 {} 次未成功",
                   kMaxSwaps);
}

}  // namespace loom::corvane::evo
