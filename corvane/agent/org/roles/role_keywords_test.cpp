/*
 * Checks the words drawn from the built-in roles and the choice of a role by them, so rewording a
 * built-in role can change the expected values.
 */
#include "base/core/text.h"
#include "corvane/agent/org/roles/role_library.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::agent {
namespace {

TEST(RoleKeywordsTest, TokensComeFromKeyNameDutiesAndSkills) {
  const RoleLibrary library;
  EXPECT_EQ(Join(library.RoleKeywordTokens("devops_expert"), " "),
            "devops_expert devops expert 运维专家 运维 部署 ci cd 监控 日志 故障排查 故障 "
            "仅做运维操作 仅做 变更前必须经管理者审核 变更 monitoring incident response");
  // No role has this key, and the single letter "a" is too short to be a token.
  EXPECT_EQ(Join(library.RoleKeywordTokens(" A_bc"), " "), "a_bc bc");
  const auto seo = library.RoleKeywordTokens("seo_expert");
  EXPECT_TRUE(IsOneOf("策略执行", seo));
  EXPECT_FALSE(IsOneOf("策略", seo));
}

TEST(RoleKeywordsTest, TheBestRoleMustStandAlone) {
  const RoleLibrary library;
  const std::vector<std::string> keys{"test_expert", "", "devops_expert", "fullstack_dev",
                                      "test_expert"};
  // "DB Design" scores 1 for "db" and 2 for "design". "测试 部署" gives the test and devops roles 1
  // each, hence no winner.
  for (const auto& [text, best] : {std::pair{"集成测试 回归测试", "test_expert"},
                                   {"DB Design", "fullstack_dev"},
                                   {"测试 部署", ""},
                                   {"午饭", ""}}) {
    EXPECT_EQ(library.BestRoleByKeyphrase(keys, text), best) << text;
  }
}

}  // namespace
}  // namespace loom::corvane::agent
