#include "testing/auto_ops/auto_ops_fixture.h"

#include "base/crypto/random.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/model/guided_session.h"

namespace loom::test {
namespace {

namespace model = corvane::model;

constexpr Duration kRoundInterval = 60s;

// Longer than a loop takes to begin a round that is due.
constexpr Duration kWakeTime = 100ms;

}  // namespace

std::string AutoOpsFixture::Path(std::string_view route) {
  return fmt::format("/projects/{}/autoops{}", kProjectID, route);
}

ApiAnswer AutoOpsFixture::Get(std::string_view route) const {
  return engine.api().Get(Path(route));
}

ApiAnswer AutoOpsFixture::Post(std::string_view route, const Json& body) const {
  return engine.api().Post(Path(route), body);
}

ApiAnswer AutoOpsFixture::Put(std::string_view route, const Json& body) const {
  return engine.api().Put(Path(route), body);
}

void AutoOpsFixture::ConfirmStrategy() const {
  engine.Insert(model::GuidedSession{.session_id = crypto::ShortId("guide-"),
                                     .project_id = std::string(kProjectID),
                                     .strategy_confirmed = true});
}

void AutoOpsFixture::Start() const {
  ConfirmStrategy();
  Post("/start").Ok();
}

std::string AutoOpsFixture::AddTask(const Json& fields) const {
  Json task{{"name", "写登录页"}, {"priority", "P3"}};
  return Post("/tasks", task.Merge(fields)).Ok()["task_id"].String();
}

void AutoOpsFixture::RunUntil(const std::function<bool()>& condition) {
  auto& loops = engine.Get<corvane::wiring::AutoOps>().engine;
  const auto busy = [&] { return loops.IsRoundInFlight(kProjectID); };
  const bool reached = Eventually([&] {
    if (!Eventually([&] { return busy() || condition(); }, kWakeTime)) {
      engine.clock.Advance(kRoundInterval);
    }
    return condition() && !busy();
  });
  if (!reached) throw std::runtime_error("the rounds never led to the awaited state");
}

model::AutoOpsRound AutoOpsFixture::AwaitRound(int64_t round_no) {
  RunUntil([&] { return Meta().run_count >= round_no; });
  return Round(round_no);
}

std::string AutoOpsFixture::AwaitGuardPause() {
  RunUntil([&] { return Meta().guard_paused; });
  return Meta().guard_pause_reason;
}

model::AutoOpsRound AutoOpsFixture::Round(int64_t round_no) const {
  return MUST(engine.Rows<model::AutoOpsRound>().Where("round_no = ?", round_no).First());
}

model::AutoOpsTask AutoOpsFixture::Task(std::string_view task_id) const {
  return MUST(engine.Rows<model::AutoOpsTask>().Unscoped().Where("task_id = ?", task_id).First());
}

void AutoOpsFixture::UpdateTask(std::string_view task_id, const db::Assignments& changes) const {
  MUST(engine.Rows<model::AutoOpsTask>().Where("task_id = ?", task_id).Update(changes));
}

model::AutoOpsMeta AutoOpsFixture::Meta() const {
  return MUST(engine.Rows<model::AutoOpsMeta>().FirstOrNone()).value_or(model::AutoOpsMeta());
}

std::vector<std::string> AutoOpsFixture::Slots() const {
  return MUST(engine.Rows<model::AutoOpsSchedule>().Order("slot").Pluck<std::string>("task_id"));
}

std::vector<model::ChangeLog> AutoOpsFixture::Changes(std::string_view action) const {
  return MUST(engine.Rows<model::ChangeLog>().Where("action = ?", action).Order("id").Find());
}

}  // namespace loom::test
