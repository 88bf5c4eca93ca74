/*
 * Finds a text that says what a project is for by trying its sources in a fixed order and stopping
 * at the first that is not blank. The settings and the strategy come from the config already
 * loaded, and the session table is queried just when all of those are empty. JSON that cannot be
 * read counts as saying nothing, so the next source gets its turn.
 */
#include "corvane/autoops/tasks/project_goal.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/model/guided_session.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kMaxMilestones = 8;

// Collects "label：text" parts, and leaves out those without a text.
class Parts {
 public:
  // The text is tested before the label goes on, since a labelled part would no longer be empty.
  void Add(std::string_view label, std::string_view text) {
    if (!text.empty()) Add(fmt::format("{}：{}", label, text));
  }
  void Add(std::string part) {
    if (!part.empty()) parts_.push_back(std::move(part));
  }
  bool empty() const { return parts_.empty(); }
  // The cut applies to the joined text, so the last part may end midway.
  std::string Text(size_t max_chars) const { return CutChars(Join(parts_, "；"), max_chars); }

 private:
  std::vector<std::string> parts_;
};

// The order of the keys is their rank. A blank value counts as missing and lets the next key
// speak.
std::string FirstString(const Json& object, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (std::string text = Trim(object[key].String()); !text.empty()) return text;
  }
  return "";
}

std::string TextList(const Json& list) {
  std::vector<std::string> items;
  for (const std::string& item : list.Strings()) {
    if (!IsBlank(item)) items.push_back(Trim(item));
  }
  return Join(items, "、");
}

std::string MilestoneList(const Json& list) {
  std::vector<std::string> items;
  for (const Json& item : list.items()) {
    // An item may be an object or a plain string. One that yields no text, such as the number 3,
    // is left out and does not use up one of the 8 places.
    const std::string text = item.IsObject()
                                 ? FirstString(item, {"name", "title", "description", "goal"})
                                 : Trim(item.String());
    if (!text.empty() && items.size() < kMaxMilestones) items.push_back(CutChars(text, 60));
  }
  return Join(items, "、");
}

std::string StrategyGoalText(std::string_view strategy_json) {
  const Json strategy = Json::ParseOrNull(strategy_json);
  Parts parts;
  parts.Add("目标拆解", TextList(strategy["objective_breakdown"]));
  parts.Add("里程碑", TextList(strategy["milestones"]));
  parts.Add("关键路径", TextList(strategy["key_path"]));
  return parts.Text(600);
}

std::string SessionGoalText(const model::GuidedSession& session) {
  const Json summary = Json::ParseOrNull(session.summary_json);
  const Json collected = Json::ParseOrNull(session.collected);
  // Searches the summary for all the keys before it turns to the collected answers, so a
  // `background` in the summary wins over a `primary_goal` among the answers.
  const auto told = [&](std::initializer_list<std::string_view> keys) {
    return CutChars(FirstNonEmpty({FirstString(summary, keys), FirstString(collected, keys)}), 200);
  };
  Parts parts;
  parts.Add("引导目标",
            told({"primary_goal", "goal", "description", "background", "core_problem"}));
  parts.Add("里程碑", MilestoneList(summary["milestones"]));
  // This part comes labelled and joined already, so it goes in without a label of its own.
  parts.Add(StrategyGoalText(session.strategy_json));
  // The name is a last resort, for a session that has neither a goal nor milestones nor a
  // strategy.
  if (parts.empty()) parts.Add("项目名称", told({"project_name"}));
  return parts.Text(1500);
}

// From the project's own best session, else from the best one that names no project.
Result<std::string> GuidedSessionGoal(const Context& ctx, const db::Database& db,
                                      std::string_view project_id) {
  using Status = model::GuidedSessionStatus;
  // A session still under way does not count unless its strategy is confirmed. Confirmed ones sort
  // first, and among equals the highest id wins.
  const auto concluded = db.From<model::GuidedSession>(ctx)
                             .Where("COALESCE(status, '') <> ?", Status::kAbandoned)
                             .Where("strategy_confirmed OR stage = ? OR status = ?",
                                    model::GuidedStage::kDone, Status::kDone)
                             .Order("strategy_confirmed DESC, id DESC");
  for (const auto& sessions : {concluded.Where("project_id = ?", project_id),
                               concluded.Where("project_id IS NULL OR project_id = ''")}) {
    // The first session found settles the matter, even if its text turns out empty; the sessions
    // without a project are then not asked.
    if (const auto session = TRY(sessions.FirstOrNone())) return SessionGoalText(*session);
  }
  return "";
}

}  // namespace

std::string ProjectGoal(const Context& ctx, const db::Database& db,
                        const ProjectConfigInfo& config) {
  // A project that nobody has named goes by its id.
  const std::string name = Trim(config.project_name);
  // A name that equals the id is passed on as empty, so that the description and the strategy
  // still get their turn.
  std::string goal = FirstNonEmpty({Trim(config.terminate_goal), Trim(config.project_prompt),
                                    name == config.project_id ? "" : name, Trim(config.description),
                                    StrategyGoalText(config.strategy_json)});
  if (!goal.empty()) return goal;
  const auto guided = GuidedSessionGoal(ctx, db, config.project_id);
  log::WarnIfFailed(
      guided, "AIAnalyzeTask: 读取 guided_sessions 失败，按无引导目标继续（不影响其余目标回退级）",
      {{"project_id", config.project_id}});
  // A failed read ends as an empty goal, the same answer as for a project that says nothing, so
  // callers have one case to handle.
  return guided.value_or("");
}

}  // namespace loom::corvane::autoops
