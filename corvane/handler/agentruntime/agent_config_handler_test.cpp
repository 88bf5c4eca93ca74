/*
 * Tests the configuration routes from the API down to the agent runs they cause, with a model
 * server standing by to record prompts and a clock that the tests advance themselves. Cron runs
 * are counted in the database, which shows whether the scheduler has followed a change. The other
 * tests cover which files an import may read, which fields are refused and how a project's
 * configurations stay its own. Refusals are followed by a look at the list, to prove that nothing
 * was stored.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/workspace.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/agent.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

// The first agent matches an employee's name and the second does not. By the expectations below,
// "False" leaves an agent enabled while "0" disables it, " 900 " is trimmed to a number, and an
// agent without max-tokens gets 300000.
constexpr auto kDocument = R"(<agent-config>
  <agent name="小王" role="运维" enabled="False">
    <run-mode>cron</run-mode><schedule>@every 2s</schedule>
    <context max-tokens=" 900 "><system-prompt>你是运维 &amp; 值班</system-prompt></context>
    <tools><tool name="file_read"/></tools>
  </agent>
  <agent name="无名" enabled="0"><event-triggers><trigger>a.*</trigger></event-triggers></agent>
</agent-config>)";

class AgentConfigTest : public ::testing::Test {
 protected:
  // One employee who can run and one who is inactive, both in project 7, which is the project that
  // `api` speaks for.
  AgentConfigTest() {
    engine.Insert(model::Agent{.agent_id = "wang", .project_id = "7", .name = "小王"});
    engine.Insert(
        model::Agent{.agent_id = "li", .project_id = "7", .name = "老李", .status = "inactive"});
  }

  // The project's own directory, where an import may read a file.
  std::string ProjectDir() {
    return MUST(engine.Get<wiring::Workspace>().sandbox.WorkspaceDirFor(
        engine.ctx.With(llm::RunScope{"7"})));
  }
  std::string WriteInProject(const std::string& name, std::string_view content) {
    const std::string path = ProjectDir() + "/" + name;
    std::ofstream(path) << content;
    return path;
  }

  int64_t CronRuns() {
    return MUST(engine.Rows<model::AgentRun>().Where("trigger_mode = 'cron'").Count());
  }
  // Compares with the count at the time of the call, so runs from before do not satisfy it.
  bool FiresAgain() {
    const int64_t before = CronRuns();
    return engine.clock.AdvanceUntil(1s, [&] { return CronRuns() > before; });
  }

  // Must be declared before the engine, which is built with it as provider and is destroyed first.
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};
  const test::ApiClient api = engine.api();
};

TEST_F(AgentConfigTest, AnImportIsRepeatableAndItsScheduleFollowsAtOnce) {
  EXPECT_EQ(api.Post("/agent-configs/import", {{"xml_content", kDocument}}).Ok()["created"], 2);
  const Json file{{"file_path", WriteInProject("agents.xml", kDocument)}};
  // The same document from a file updates both configurations instead of adding two, whatever
  // source the first import used.
  EXPECT_THAT(api.Post("/agent-configs/import", file).message,
              HasSubstr("新建 0 条、更新 2 条；其中 1 条"));

  const Json configs = api.Get("/agent-configs").Ok();
  EXPECT_THAT(test::Pluck(configs, "version"), ElementsAre("2", "2"));
  EXPECT_THAT(test::Pluck(configs, "enabled"), ElementsAre("true", "false"));
  EXPECT_THAT(test::Pluck(configs, "dispatchable"), ElementsAre("true", "false"));
  EXPECT_THAT(test::Pluck(configs, "max_token_limit"), ElementsAre("900", "300000"));
  EXPECT_THAT(test::Pluck(configs, "event_triggers"), ElementsAre("[]", R"(["a.*"])"));
  EXPECT_EQ(configs[0]["agent_id"], "wang");

  ASSERT_TRUE(FiresAgain());
  // The prompt shows the XML entity decoded, followed by the name and role of the agent.
  EXPECT_THAT(model.Prompt(), StartsWith("你是运维 & 值班\n[定时巡检] 小王(运维) "));
  // Sent without a body, so it flips the enabled configuration to off.
  api.Post("/agent-configs/" + configs[0]["config_id"].String() + "/toggle").Ok();
  const int64_t fired = CronRuns();
  // Ten steps of one second span five periods of "@every 2s", so a job left behind would show
  // itself.
  for (int second = 0; second < 10; ++second) {
    engine.clock.Advance(1s);
    EXPECT_EQ(CronRuns(), fired);
  }
}

TEST_F(AgentConfigTest, ImportsAFileOnlyFromTheProjectsDirectory) {
  const std::string dir = ProjectDir();
  // Both links lie inside the project and lead out of it: one is the file itself, the other a
  // folder on the way.
  std::filesystem::create_symlink("/etc/passwd", dir + "/passwd.xml");
  std::filesystem::create_symlink("/etc", dir + "/etc");
  const auto import = [&](std::string_view path) {
    return api.Post("/agent-configs/import", {{"file_path", path}});
  };
  // Another project's directory lies inside the first project's.
  const std::string other = MUST(
      engine.Get<wiring::Workspace>().sandbox.WorkspaceDirFor(engine.ctx.With(llm::RunScope{"8"})));
  std::ofstream(other + "/agents.xml") << kDocument;
  // Whether it exists, is a folder, or is an agent document, nothing outside is told apart.
  for (const std::string& path : std::vector<std::string>{
           "/etc/passwd", "/etc/no-such-file", "/etc", "passwd.xml", "etc/passwd",
           "../../../../../../etc/passwd", engine.dir.Write("agents.xml", kDocument),
           other + "/agents.xml", other.substr(dir.size() + 1) + "/agents.xml"}) {
    EXPECT_EQ(import(path).Summary(), "400 1001 file_path 必须是本项目工作目录内的文件") << path;
  }
  EXPECT_EQ(api.Get("/agent-configs").Ok().size(), 0);

  WriteInProject("agents.xml", kDocument);
  // Inside the directory a relative and an absolute path are both accepted, and they reach the
  // same configurations: two created, then two updated.
  EXPECT_EQ(import("agents.xml").Ok()["created"], 2);
  EXPECT_EQ(import(dir + "/agents.xml").Ok()["updated"], 2);
}

TEST_F(AgentConfigTest, AReloadThatCannotReadKeepsTheJobs) {
  api.Post("/agent-configs",
           {{"agent_id", "wang"}, {"run_mode", "cron"}, {"cron_expr", "@every 2s"}})
      .Ok();
  // Renaming the table makes the reload's read fail. The jobs set up before must go on, rather
  // than be replaced by an empty timetable.
  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE agent_configs RENAME TO elsewhere"));
  engine.Get<wiring::AgentRuns>().scheduler->Reload(engine.ctx);
  EXPECT_TRUE(FiresAgain());
}

TEST_F(AgentConfigTest, RefusesWhatCouldNotRun) {
  const std::pair<Json, std::string> cases[] = {
      {{{"agent_id", "li"}}, "400 1001 员工 老李(li) 已停用"},
      {{{"agent_id", "nobody"}}, "400 1001 运行身份 nobody 不是项目 7 的在册员工"},
      {{{"project_id", "8"}}, "403 3000 "},
      {{{"agent_id", std::string(65, 'w')}}, "400 1001 「agent_id」长度不能超过 64 个字符"},
      {{{"run_mode", "Cron"}}, "400 1001 运行模式无效：Cron"},
      {{{"run_mode", std::string(33, 'c')}}, "400 1001 「run_mode」长度不能超过 32 个字符"},
      {{{"run_mode", "cron"}}, "400 1001 定时运行需要 cron 表达式"},
      {{{"run_mode", "cron"}, {"cron_expr", "* * * * * *"}}, "400 1001 cron 表达式无效"},
      {{{"run_mode", "event_listen"}, {"event_triggers", R"([" "])"}}, "400 1001 事件监听需要"},
      {{{"tools", "[read"}}, "400 1001 「tools」不是合法 JSON"},
  };
  for (const auto& [fields, refusal] : cases) {
    // Each case is merged over a valid agent_id, so the refusal comes from the fields of the case
    // alone.
    EXPECT_THAT(api.Post("/agent-configs", Json{{"agent_id", "wang"}}.Merge(fields)).Summary(),
                StartsWith(refusal));
  }
  // A wrong root element, an element left open, and an attribute value that cannot be parsed.
  for (const auto* xml :
       {"<agents/>", "<agent-config>", "<agent-config><agent auto_start='x'/></agent-config>"}) {
    EXPECT_THAT(api.Post("/agent-configs/import", {{"xml_content", xml}}).message,
                StartsWith("parse xml failed: "));
  }
  EXPECT_EQ(api.Get("/agent-configs").Ok().size(), 0U);
}

TEST_F(AgentConfigTest, OnlyItsProjectChangesAConfiguration) {
  // The blanks around the id are trimmed before the employee is looked up and before it is stored.
  const Json created = api.Post("/agent-configs", {{"agent_id", " wang "}}).Ok();
  EXPECT_EQ(created["agent_name"], "小王");
  EXPECT_EQ(created["agent_id"], "wang");
  const std::string path = "/agent-configs/" + created["config_id"].String();

  // Repeating the project's own id is allowed but is no change, and a blank name does not count as
  // one either, so nothing is left to update.
  EXPECT_EQ(api.Put(path, {{"project_id", "7"}, {"agent_name", " "}}).message,
            "没有需要更新的字段");
  EXPECT_EQ(api.Put(path, {{"project_id", "8"}, {"role", "r"}}).code, 1001);
  // The configuration has no cron expression, so the new mode is checked against what is stored as
  // well as what is sent.
  EXPECT_EQ(api.Put(path, {{"run_mode", "cron"}}).code, 1001);
  EXPECT_EQ(api.Put(path, {{"role", "r"}}).Ok()["role"], "r");

  // A long text is answered as it was kept, beside what the row already held.
  const Json prompted = api.Put(path, {{"system_prompt", "你是审阅者"}, {"enabled", false}}).Ok();
  EXPECT_EQ(prompted["system_prompt"], "你是审阅者");
  EXPECT_EQ(prompted["enabled"], false);
  // Only the XML is sent this time; the prompt and role must come from the row.
  const Json imported = api.Put(path, {{"xml_content", "<a/>"}}).Ok();
  EXPECT_EQ(imported["xml_content"], "<a/>");
  EXPECT_EQ(imported["system_prompt"], "你是审阅者");
  EXPECT_EQ(imported["role"], "r");
  // Three bytes, a zero byte and three bytes: the length of 7 is needed, as the text would
  // otherwise end at the zero. The zero byte is dropped when stored, and the answer shows the text
  // as kept.
  EXPECT_EQ(api.Put(path, {{"system_prompt", std::string("一\0二", 7)}}).Ok()["system_prompt"],
            "一二");
  const Json stored = api.Get(path).Ok();
  EXPECT_EQ(stored["system_prompt"], "一二");
  EXPECT_EQ(stored["xml_content"], "<a/>");
  EXPECT_EQ(stored["enabled"], false);

  // For project 8 the configuration does not exist. The deletion that follows succeeds, which
  // shows that this attempt left it in place.
  EXPECT_EQ(engine.api({.project_id = "8"}).Delete(path).code, 4000);
  api.Delete(path).Ok();
  EXPECT_EQ(api.Get(path).code, 4000);
}

}  // namespace
}  // namespace loom::corvane::handler
