/*
 * Runs Generate in temporary directories and checks the written text, the replacement of an old
 * file and the failure when the directory is missing.
 */
#include "corvane/agentsmd/generator.h"

#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::agentsmd {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(GeneratorTest, InsertsEveryValueAsItStands) {
  const test::TempDir dir;
  // The description holds both HTML and a placeholder. Finding it unchanged in the output shows
  // that values are not escaped, and that a placeholder inside a value is not replaced by "p-7".
  const Generator generator({.name = "茶馆",
                             .company = "Acme",
                             .description = "<b>**{{project_id}}**</b>",
                             .server_path = "/srv/tea"});
  ASSERT_OK(generator.Generate(dir.path(), {.project_id = "p-7",
                                            .database_name = "tea",
                                            .database_host = "db",
                                            .database_port = 5433,
                                            .generated_at = "2025-01-02T03:04:05+08:00"}));
  // Host, port and database name come out joined as "db:5433/tea".
  EXPECT_THAT(dir.Read("AGENTS.md"),
              AllOf(StartsWith("# AGENTS.md — 茶馆\n"), HasSubstr("2025-01-02T03:04:05+08:00"),
                    HasSubstr("- **项目名称**: 茶馆\n"
                              "- **所属公司**: Acme\n"
                              "- **项目ID**: p-7\n"
                              "- **服务器路径**: /srv/tea\n"
                              "- **数据库**: db:5433/tea\n"
                              "- **项目描述**: <b>**{{project_id}}**</b>\n")));
}

TEST(GeneratorTest, ReplacesAnOldFileAndFillsTheBlanks) {
  const test::TempDir dir;
  // Filled with a character that the new document does not contain, so that a single "@" left over
  // would show that the old content was not fully removed.
  dir.Write("AGENTS.md", std::string(10'000, '@'));
  // With nothing set, both fallback texts must appear, and no "{{" may remain from a placeholder
  // without a value.
  ASSERT_OK(Generator(config::ProjectConfig()).Generate(dir.path(), {}));
  EXPECT_THAT(dir.Read("AGENTS.md"),
              AllOf(StartsWith("# AGENTS.md — 未命名项目\n"), HasSubstr("部署时生成"),
                    Not(HasSubstr("@")), Not(HasSubstr("{{"))));
}

// Generate must fail instead of creating the directory, and the failure must leave nothing behind
// at that path.
TEST(GeneratorTest, CreatesNoDirectory) {
  const test::TempDir dir;
  EXPECT_THAT(test::ErrorText(Generator(config::ProjectConfig()).Generate(dir.Path("missing"), {})),
              StartsWith("create file failed: "));
  EXPECT_FALSE(dir.Exists("missing"));
}

}  // namespace
}  // namespace loom::corvane::agentsmd
