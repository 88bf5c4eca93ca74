#include "corvane/app/wiring/model_access.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/budget_state.h"
#include "corvane/model/change_log.h"
#include "corvane/model/connector.h"
#include "corvane/model/project_config.h"
#include "corvane/model/resume_assessment.h"
#include "corvane/model/role_version.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class ChangeLogHandlerTest : public testing::Test {
 protected:
  test::ApiAnswer Rollback(const char* type, const char* id, const std::string& point) {
    const auto entry = engine.Insert(model::ChangeLog{.project_id = "7",
                                                      .entity_type = type,
                                                      .entity_id = id,
                                                      .action = "update",
                                                      .rollback_point = point});
    return api.Post(fmt::format("/projects/7/autoops/change-log/{}/rollback", entry.id));
  }
  template <typename Record>
  std::vector<std::string> Column(std::string_view expression) {
    return MUST(engine.Rows<Record>().Order("id").template Pluck<std::string>(expression));
  }
  int64_t Reverts() {
    return MUST(engine.Rows<model::ChangeLog>().Where("action = 'revert'").Count());
  }

  test::TestEngine engine;
  const test::ApiClient api = engine.api();
};

TEST_F(ChangeLogHandlerTest, RevivesADeletedTaskOrRebuildsALostOne) {
  auto task = engine.Insert(model::AutoOpsTask{.project_id = "7", .task_id = "t1", .name = "旧名"});
  task.time_limit = 0;
  MUST(engine.Rows<model::AutoOpsTask>().WhereID(task.id).Update({{"name", "新名"}}));
  MUST(engine.Rows<model::AutoOpsTask>().WhereID(task.id).Delete());

  EXPECT_EQ(Rollback("task", "t1", json::Encode(task)).Ok()["message"],
            "任务 t1 已还原（覆盖现有行）");
  EXPECT_EQ(MUST(engine.Rows<model::AutoOpsTask>().WhereID(task.id).First()).time_limit, 0);
  EXPECT_EQ(
      Rollback("task", "t2", R"({"id": 1, "project_id": "7", "name": "丢失"})").Ok()["message"],
      "任务 t2 已重建");
  EXPECT_THAT(Column<model::AutoOpsTask>("task_id || name"), ElementsAre("t1旧名", "t2丢失"));

  const Json log = api.Get("/projects/7/autoops/change-log?entity_id=t1&per_page=1").Ok();
  EXPECT_THAT(test::Pluck(log["list"], "action"), ElementsAre("revert", "update"));
  EXPECT_EQ(log["list"][0]["operator"], "u42");
  EXPECT_EQ(log["list"][0]["reason"], "动作级回滚：撤销变更记录 #1");
}

TEST_F(ChangeLogHandlerTest, RestoresTheNewestRowOfTheConnectorThatTheEntryNames) {
  engine.Insert(model::ConnectorVersion{.connector_id = "other", .version = 1, .name = "别的"});
  for (const int version : {1, 2}) {
    const std::string name = fmt::format("v{}", version);
    engine.Insert(
        model::Connector{.connector_id = "c", .version = version, .name = name, .type = "slack"});
    engine.Insert(model::ConnectorVersion{
        .connector_id = "c", .version = version, .name = name, .type = "slack"});
  }
  EXPECT_EQ(Rollback("connector", "c", "1").Summary(), "500 5000 连接器版本 (id=1) 不属于连接器 c");
  EXPECT_EQ(Rollback("connector", "c", R"({"connector_id": "c", "version": 1})").Ok()["message"],
            "连接器 c 已回滚到版本 1 (id=2)");
  EXPECT_THAT(Column<model::Connector>("version || ' ' || name || ' ' || status"),
              ElementsAre("1 v1 inactive", "2 v1 active"));
  EXPECT_THAT(Column<model::ConnectorVersion>("status"),
              ElementsAre("active", "active", "rolled_back"));
  EXPECT_EQ(Reverts(), 1);
}

TEST_F(ChangeLogHandlerTest, SwitchesARolesVersionWhollyOrNotAtAll) {
  engine.Insert(model::RoleVersion{.role_id = "dev", .version = 1, .status = "retired"});
  engine.Insert(model::RoleVersion{.role_id = "dev", .version = 2, .status = "active"});
  MUST(engine.db.Exec(engine.ctx,
                      "ALTER TABLE role_versions ADD CONSTRAINT stuck "
                      "CHECK (version = 2 OR status = 'retired')"));
  EXPECT_THAT(Rollback("runconfig", "dev", "1").message, StartsWith("切换目标版本失败: "));
  EXPECT_THAT(Column<model::RoleVersion>("status"), ElementsAre("retired", "active"));

  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE role_versions DROP CONSTRAINT stuck"));
  for (const char* point : {" 1 ", R"({"id": 1.5})", R"({"version_id": "1", "id": 2})"}) {
    EXPECT_EQ(Rollback("runconfig", "dev", point).Ok()["message"],
              "角色 dev 已回退到版本 1 (id=1)");
  }
  EXPECT_THAT(Column<model::RoleVersion>("status"), ElementsAre("active", "retired"));
  EXPECT_THAT(Rollback("runconfig", "qa", "1").message, StartsWith("目标版本不存在或不属于该角色"));
  EXPECT_EQ(Rollback("runconfig", "dev", "v1").message, R"(无法解析回滚点版本引用: "v1")");
}

TEST_F(ChangeLogHandlerTest, RestoresBudgetsAndLiftsWhatTheyCaused) {
  auto& router = engine.Get<wiring::ModelAccess>().router;
  router.SetProjectDegrade("7", true);
  engine.Insert(
      model::BudgetState{.project_id = "7", .ai_budget = 9, .warned = true, .meltdown = true});

  EXPECT_THAT(Rollback("budget", "7", R"({"budget_total": 500})").Ok()["message"].String(),
              testing::EndsWith("；运行时降级与 warned 标记已同步复位"));
  const auto state = MUST(engine.Rows<model::BudgetState>().First());
  EXPECT_EQ(state.ai_budget, 0);
  EXPECT_FALSE(state.warned || state.meltdown || router.IsProjectDegrade("7"));
  EXPECT_EQ(MUST(engine.Rows<model::ProjectConfig>().First()).budget_total, 500);
}

TEST_F(ChangeLogHandlerTest, LeavesAScheduleWithoutASnapshotToAPerson) {
  model::AutoOpsMeta meta{.project_id = "7"};
  MUST(engine.db.CreateIfAbsent(engine.ctx, meta));
  EXPECT_EQ(Rollback("schedule", "7", "schedule.bak.20250101").Ok()["restored"], false);
  EXPECT_EQ(Rollback("schedule", "7", R"({"schedule": {"version": 3}})").Ok()["restored"], true);
  EXPECT_THAT(Column<model::AutoOpsMeta>("schedule_json::jsonb->>'version'"), ElementsAre("3"));
  EXPECT_EQ(Reverts(), 2);
}

TEST_F(ChangeLogHandlerTest, RefusesWhatItMustNotOrCannotUndo) {
  EXPECT_EQ(Rollback("project", "7", "{}").Summary(), "500 5000 暂不支持回滚的实体类型: project");
  EXPECT_EQ(engine.api({.user_id = 0}).Post("/projects/7/autoops/change-log/1/rollback").code,
            3000);
  EXPECT_EQ(api.Post("/projects/7/autoops/change-log/12x/rollback").code, 1000);
  engine.Insert(
      model::ChangeLog{.project_id = "8", .entity_type = "budget", .rollback_point = "{}"});
  EXPECT_EQ(api.Post("/projects/7/autoops/change-log/2/rollback").code, 4000);
  EXPECT_EQ(Reverts(), 0);
}

TEST_F(ChangeLogHandlerTest, PagesTheProjectsResumeAssessments) {
  for (const auto& [project, task] : {std::pair{"7", "a"}, {"7", "b"}, {"8", "a"}}) {
    engine.Insert(model::ResumeAssessment{.project_id = project, .task_id = task});
  }
  const Json page = api.Get("/projects/7/autoops/resume-assessments?per_page=1").Ok();
  EXPECT_EQ(page["total"], 2);
  EXPECT_THAT(test::Pluck(page["list"], "task_id"), ElementsAre("b"));
  EXPECT_EQ(api.Get("/projects/7/autoops/resume-assessments?task_id=a").Ok()["total"], 1);
}

}  // namespace
}  // namespace loom::corvane::handler
