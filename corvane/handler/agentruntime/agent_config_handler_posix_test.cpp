#include <fstream>

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/app/wiring/workspace.h"
#include "corvane/llm/attribution/attribution.h"
#include "testing/basics/swap_race.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::HasSubstr, ::testing::Not;

std::string Document(std::string_view name, std::string_view prompt) {
  return fmt::format(
      R"(<agent-config><agent name="{}" role="运维"><context><system-prompt>{}</system-prompt></context></agent></agent-config>)",
      name, prompt);
}

// Project 7 holds the shared directory; project 8, whose programs may change anything in its own
// directory, imports from "project/8".
class ImportSwapTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string ProjectDir(std::string project) {
    return MUST(engine.Get<wiring::Workspace>().sandbox.WorkspaceDirFor(
        engine.ctx.With(llm::RunScope{std::move(project)})));
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};

  // Imports the project's "agents/team.xml" while `entry` of its directory is swapped for a link
  // to the same entry of `outside`.
  void ExpectNothingImportedFrom(const test::ApiClient& api, const std::string& dir,
                                 const test::Outside& outside, std::string_view entry) {
    std::filesystem::create_directories(dir + "/agents");
    std::ofstream(dir + "/agents/team.xml") << Document("小王", "inside");
    const auto import = [&]() -> Result<std::string> {
      const auto answer = api.Post("/agent-configs/import", {{"file_path", "agents/team.xml"}});
      if (answer.code != 0) return Error(answer.Summary());
      return answer.Summary();
    };
    // Whatever the first call opens for good (pooled connections, say) is open before the count.
    MUST(import());
    const auto outcome = test::CallWhileSwapped(dir, outside, entry, import);
    EXPECT_EQ(test::Faults(outcome), "") << Quote(entry) << " swapped";
    EXPECT_THAT(api.Get("/agent-configs").body, Not(HasSubstr(test::kOutsideName)));
  }
};

// The file, a folder on the way and the project's directory itself, each swapped for a link out.
TEST_P(ImportSwapTest, ImportsNothingFromOutsideTheProject) {
  ProjectDir("7");
  const test::Outside outside(engine.dir.Path("outside"), {"agents/team.xml"},
                              Document(test::kOutsideName, test::kOutsideText));
  ExpectNothingImportedFrom(engine.api({.project_id = "8"}), ProjectDir("8"), outside, GetParam());
}

// While project 7's directory holds project 8's, a link that stays inside it may lead there.
TEST_F(ImportSwapTest, ImportsNothingFromAnotherProjectsDirectory) {
  const std::string dir = ProjectDir("7");
  const test::Outside theirs(ProjectDir("8"), {"agents/team.xml"},
                             Document(test::kOutsideName, test::kOutsideText));
  ExpectNothingImportedFrom(engine.api(), dir, theirs, "agents");
}

INSTANTIATE_TEST_SUITE_P(Swapped, ImportSwapTest,
                         ::testing::Values("agents/team.xml", "agents", ""));

}  // namespace
}  // namespace loom::corvane::handler
