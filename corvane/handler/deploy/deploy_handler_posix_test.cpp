#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/core/text.h"
#include "base/os/environment.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/workspace.h"
#include "corvane/model/change_log.h"
#include "corvane/model/deploy.h"
#include "testing/basics/free_port.h"
#include "testing/basics/marked_processes.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::handler {
namespace {

using model::DeployJob;
using test::Eventually;
using ::testing::AllOf, ::testing::HasSubstr, ::testing::StartsWith;

class DeployTest : public ::testing::Test {
 protected:
  DeployTest() { api.Put("/features/deploy", {{"project_id", 7}, {"enabled", true}}).Ok(); }

  std::string WorkspaceOf(std::string project) const {
    const Context run = engine.ctx.With(llm::RunScope{std::move(project)});
    return MUST(engine.Get<wiring::Workspace>().sandbox.WorkspaceDirFor(run));
  }
  // Written as the project's coding agent writes its files, through the engine's file tool, and
  // so its project's user's where its programs run as one.
  void Put(std::string_view path, std::string_view content) const {
    EXPECT_THAT(Tool("file_write", {{"path", path}, {"content", content}}),
                StartsWith("写入成功: "));
  }
  test::ApiAnswer Start(std::string_view type, std::string_view source,
                        const Json& more = {}) const {
    return api.Post(
        "/deploy/start",
        Json{{"project_id", 7}, {"deploy_type", type}, {"source_dir", source}}.Merge(more));
  }
  // The job, once it has ended.
  Json Deploy(std::string_view type, std::string_view source, const Json& more = {}) {
    Json job = Start(type, source, more).Ok();
    EXPECT_EQ(job["status"], "pending");
    EXPECT_TRUE(engine.clock.AdvanceUntil(1s, [&] {
      job = api.Get(fmt::format("/deploy/status/{}", job["id"])).Ok();
      return !job["completed_at"].IsNull();
    }));
    return job;
  }
  test::ApiAnswer Site(std::string_view path) const {
    return engine.anonymous().Get(fmt::format("/public/projects/7/{}", path));
  }
  std::string Tool(std::string_view name, const Json& arguments, std::string project = "7") const {
    const auto result = engine.Get<wiring::ModelAccess>().tool_registry.Execute(
        engine.ctx.With(llm::RunScope{std::move(project), "builder"}), name, arguments.Encode());
    return result ? *result : result.error().text();
  }
  // A hosted program that sleeps under a mark of its own, which it gives.
  std::string PutProgram(std::string_view name) const {
    std::string mark = test::NewProcessMark();
    Put(name, fmt::format("#!/bin/sh\nexec bash -c 'exec -a \"$0\" sleep 600' {}\n", mark));
    return mark;
  }

  const test::TempDir programs;
  const test::ScopedEnv path{"PATH", programs.path() + ":" + os::GetEnv("PATH")};
  test::TestEngine engine{test::TestEngine::AsHost};
  const test::ApiClient api = engine.api();
  const std::string workspace = WorkspaceOf("7");
};

TEST_F(DeployTest, ASiteIsReplacedWholeOrNotAtAllAndWithoutItsLinks) {
  Put("v1/index.html", "one");
  Put("v1/css/old.css", "old");
  std::filesystem::create_symlink(engine.dir.Write("secret", "s"), workspace + "/v1/leak");
  const Json job = Deploy("static_site", "v1");
  EXPECT_EQ(job["status"], "success");
  EXPECT_EQ(job["build_log"], "");
  EXPECT_THAT(api.Get("/deploy/1/url").Ok()["url"].String(), HasSubstr("/public/projects/7/"));
  EXPECT_EQ(Site("css/old.css").body, "old");
  EXPECT_EQ(Site("leak").status, 404);

  Put("v2/index.html", "two");
  Deploy("static_site", "v2");
  EXPECT_EQ(Site("css/old.css").status, 404);

  EXPECT_THAT(Deploy("static_site", "missing")["error_msg"].String(),
              StartsWith("deploy stage: copy static files: stat source: "));
  EXPECT_EQ(Site("").body, "two");
  EXPECT_EQ(test::Pluck(api.Get("/deploy/history?limit=2").Ok(), "status"),
            Json::Array({"failed", "success"}));
}

TEST_F(DeployTest, ASinglePageApplicationIsBuiltWithNpm) {
  Put("app/.npmrc", "audit=false\nfund=false\nupdate-notifier=false\noffline=true\n");
  Put("app/package.json",
      R"({"name":"app","scripts":{"build":"mkdir -p dist && echo built | tee dist/index.html"}})");
  EXPECT_THAT(Deploy("spa", "app")["build_log"].String(),
              AllOf(StartsWith("\n> npm install\n"), HasSubstr("> npm run build\n"),
                    HasSubstr("\nbuilt\n")));
  EXPECT_EQ(Site("").body, "built\n");

  programs.WriteScript("npm", "echo broken; exit 3");
  const Json failed = Deploy("spa", "app");
  EXPECT_EQ(failed["error_msg"], "npm install: exit status 3");
  EXPECT_EQ(failed["build_log"], "\n> npm install\nbroken\n\nnpm install failed: exit status 3\n");
  EXPECT_EQ(Deploy("spa", "app", {{"build_dir", "app/dist"}})["status"], "success");
}

TEST_F(DeployTest, AServerProgramReplacesThePreviousOneAndEndsWithTheEngine) {
  programs.WriteScript("go", R"(cp cmd_* "$3")");
  const std::string first = PutProgram("service/cmd_api");
  const int port = test::FreePort();
  EXPECT_EQ(Deploy("go_binary", "service", {{"port", port}})["product_url"],
            fmt::format("http://localhost:{}", port));
  EXPECT_TRUE(Eventually([&] { return test::MarkedProcessRuns(first); }));

  const std::string second = PutProgram("service/cmd_api");
  Deploy("go_binary", "service/cmd_api", {{"build_dir", "service"}});
  EXPECT_TRUE(Eventually([&] { return test::MarkedProcessRuns(second); }));
  EXPECT_TRUE(Eventually([&] { return !test::MarkedProcessRuns(first); }));

  Put("service/cmd_worker", "");
  EXPECT_EQ(Deploy("go_binary", "service")["error_msg"],
            "go build: expected exactly one program, found 2");
  EXPECT_TRUE(test::MarkedProcessRuns(second));
  engine.Stop();
  EXPECT_TRUE(Eventually([&] { return !test::MarkedProcessRuns(second); }));
}

TEST_F(DeployTest, ARefusedStartCreatesNoJob) {
  const std::string sibling = WorkspaceOf("8");
  for (const std::string& source : {std::string("../.."), std::string("."), sibling}) {
    EXPECT_THAT(Start("static_site", source).Summary(),
                StartsWith("403 3000 source_dir 越界本轮项目工作区，已拒绝部署: "));
  }
  EXPECT_THAT(Start("spa", "app", {{"build_dir", "/etc"}}).Summary(),
              StartsWith("403 3000 build_dir 越界"));
  EXPECT_EQ(Start("docker", "app").code, 1001);
  EXPECT_EQ(Start("spa", "app", {{"project_id", 8}}).code, 3000);
  api.Put("/features/deploy", {{"project_id", 7}, {"enabled", false}}).Ok();
  EXPECT_EQ(Start("spa", "app").message, "自动构建部署功能未启用，请在功能开关中开启 deploy");
  EXPECT_EQ(MUST(engine.Rows<DeployJob>().Count()), 0);
}

TEST_F(DeployTest, ARollbackNeedsAnEarlierSuccessOfTheSameProjectAndIsAudited) {
  for (const uint64_t project : {8, 7, 7}) {
    engine.Insert(DeployJob{.project_id = project, .config_id = project, .status = "success"});
  }
  EXPECT_EQ(api.Get("/deploy/status/1").Summary(), "404 4000 部署任务不存在");
  EXPECT_EQ(api.Post("/deploy/1/rollback").code, 4000);
  EXPECT_THAT(api.Post("/deploy/2/rollback").Summary(),
              StartsWith("500 5000 no previous successful"));
  EXPECT_EQ(api.Post("/deploy/3/rollback").message, "已回滚");

  EXPECT_THAT(MUST(engine.Rows<DeployJob>().Order("id").Pluck<std::string>("status")),
              ::testing::ElementsAre("success", "success", "rolled_back"));
  EXPECT_THAT(MUST(engine.Rows<model::ChangeLog>()
                       .Where("entity_type = 'deploy' AND operator = 'u42'")
                       .Order("id")
                       .Pluck<std::string>("action")),
              ::testing::ElementsAre("rollback_denied", "rollback_failed", "rollback"));
}

TEST_F(DeployTest, ARunningJobDoesNotUndoItsRollback) {
  const test::LogCapture logs;
  engine.Insert(DeployJob{.project_id = 7, .config_id = 7, .status = "success"});
  programs.WriteScript("npm", "until [ -e go-on ]; do sleep 0.02; done; exit 1");
  Put("app/package.json", "{}");
  Start("spa", "app").Ok();
  EXPECT_EQ(Tool("rollback_deploy", {{"job_id", "2"}}), "部署任务 2 已标记为已回滚。");
  Put("app/go-on", "");
  ASSERT_TRUE(Eventually([&] { return logs.Contains("deploy pipeline failed"); }));
  EXPECT_EQ(api.Get("/deploy/status/2").Ok()["status"], "rolled_back");
}

TEST_F(DeployTest, ToolsActForTheProjectOfTheRun) {
  Put("site/index.html", "hello");
  const Json site{{"project_id", 8}, {"deploy_type", "static_site"}, {"source_dir", "site"}};
  EXPECT_EQ(Tool("get_deploy_status", Json::Object()), "该项目暂无部署记录。");
  EXPECT_THAT(Tool("deploy_project", site, "0"), HasSubstr("ISSUE-W4-65 部署归属："));
  EXPECT_THAT(Tool("deploy_project", Json(site).Set("source_dir", "/etc")),
              HasSubstr("source_dir 越界工作区，已拒绝部署: "));
  EXPECT_THAT(Tool("deploy_project", site),
              AllOf(StartsWith("部署任务已创建 (ID: 1, 项目: 7, 状态: pending)"),
                    HasSubstr("参数 project_id=8")));

  EXPECT_TRUE(engine.clock.AdvanceUntil(
      1s, [&] { return Tool("get_deploy_status", {{"job_id", 1}}).contains("公开访问 URL: "); }));
  EXPECT_EQ(Site("").body, "hello");
  EXPECT_THAT(Tool("get_deploy_status", {{"job_id", 1}}, "8"), HasSubstr("不存在或不属于本轮项目"));
  EXPECT_THAT(Tool("rollback_deploy", {{"job_id", 1}}, "8"), HasSubstr("回滚被拒: "));

  // Only the tools can ask for a kind that the pipeline does not know.
  EXPECT_THAT(Tool("deploy_project", {{"deploy_type", "docker"}, {"source_dir", "site"}}),
              StartsWith("部署任务已创建 (ID: 2,"));
  Json job;
  EXPECT_TRUE(engine.clock.AdvanceUntil(1s, [&] {
    job = api.Get("/deploy/status/2").Ok();
    return !job["completed_at"].IsNull();
  }));
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["error_msg"], "deploy stage: unsupported deploy type: docker");
  EXPECT_EQ(job["build_log"], "\nbuild stage skipped for deploy type: docker\n");
}

}  // namespace
}  // namespace loom::corvane::handler
