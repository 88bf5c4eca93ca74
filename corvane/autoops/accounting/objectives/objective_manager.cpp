#include "corvane/autoops/accounting/objectives/objective_manager.h"

#include <algorithm>

#include "base/json/text_list.h"

namespace loom::corvane::autoops {

using model::Objective;
using model::ObjectiveStatus;

namespace {

// Each key result's texts move into its value, and each text is let go of once it is encoded, so
// that a long one is held once: as its value, whose buffer may become the text (see Json::Encode).
std::string EncodeKeyResults(std::vector<KeyResult> results) {
  std::vector<Json> items;
  items.reserve(results.size());
  for (KeyResult& result : results) items.emplace_back(std::move(result));
  std::vector<KeyResult>().swap(results);
  return Json(std::move(items)).Encode();
}

}  // namespace

Result<Objective> ObjectiveManager::CreateObjective(const Context& ctx, std::string_view project_id,
                                                    ObjectiveUpsertRequest request) const {
  const double progress = CalculateOkrProgress(request.kr);
  Objective objective{
      .project_id = std::string(project_id),
      .parent_id = request.parent_id,
      .title = std::move(request.title),
      .description = std::move(request.description),
      .kr = EncodeKeyResults(std::move(request.kr)),
      .tasks = json::EncodeTexts(std::move(request.tasks)),
      .weights = json::Encode(NormalizeWeights(request.weights.value_or(kEqualWeights))),
      .escalation_threshold = std::clamp(request.escalation_threshold, 0.0, 1.0),
      .status = progress >= 100 ? ObjectiveStatus::kAchieved : ObjectiveStatus::kActive,
      .progress = progress};
  const uint64_t kept = objective.title.size() + objective.description.size() +
                        objective.kr.size() + objective.tasks.size() + objective.weights.size();
  TRY(rows_.Keep(ctx, objective.project_id, kept, [&] { return db_.Create(ctx, objective); }),
      "创建目标失败");
  return objective;
}

db::Query<Objective> ObjectiveManager::ListObjectives(const Context& ctx,
                                                      std::string_view project_id,
                                                      std::string_view status) const {
  return db_.From<Objective>(ctx)
      .Where("project_id = ?", project_id)
      .WhereIfSet("status = ?", status)
      .Order("parent_id, id");
}

}  // namespace loom::corvane::autoops
