/*
 * Checks through the HTTP API whose projects, budgets and logs a user's dashboard counts.
 */
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

TEST(UserDashboard, CountsOnlyTheCallersCompanies) {
  test::Platform platform;
  const auto ann = platform.SignUp("ann");
  const auto bob = platform.SignUp("bob");
  const uint64_t own = platform.AddCompany(ann);
  const uint64_t joined = platform.AddCompany(bob);
  platform.AddMember(joined, ann);
  const uint64_t shop = platform.AddProject(joined, 30, "Shop");
  const uint64_t deleted = platform.AddProject(own, 500);
  // Bob's second company, which Ann never joins, so its budget of 700 must stay out of her total.
  const uint64_t foreign = platform.AddProject(platform.AddCompany(bob), 700);
  platform.Insert(model::Project{.company_id = own, .name = "Draft"});
  MUST(platform.Rows<model::Project>().WhereID(deleted).Delete());
  for (int n = 0; n < 10; ++n)
    platform.Insert(model::ProvisionLog{.project_id = shop, .step = "wait_ip"});
  // Written last, so these would head the recent activity. Only one of the two shows up there,
  // under the placeholder name for an unknown project, with Shop right after it.
  for (const uint64_t project : {deleted, foreign})
    platform.Insert(model::ProvisionLog{.project_id = project});

  const Json data = ann.api.Get("/dashboard").Ok();
  EXPECT_EQ(data["project_count"], 2);
  EXPECT_EQ(data["projects_by_status"], Json({{"draft", 1}, {"running", 1}}));
  EXPECT_EQ(data["active_tasks"], 1);
  // Shop's 30 alone: the deleted 500 and the foreign 700 are left out.
  EXPECT_EQ(data["budget_total"], 30);
  EXPECT_EQ(data["agent_runs"], 10);
  EXPECT_EQ(data["recent_activity"].size(), 10);
  EXPECT_EQ(data["recent_activity"][0]["project_name"], "未知项目");
  EXPECT_EQ(data["recent_activity"][1]["project_name"], "Shop");

  // Suspends whatever memberships Ann has. Shop drops out with Bob's company, while Draft, in the
  // company she created, still counts.
  MUST(platform.Rows<model::Member>()
           .Where("user_id = ?", ann.id)
           .Update({{"status", "suspended"}}));
  EXPECT_EQ(ann.api.Get("/dashboard").Ok()["projects_by_status"], Json({{"draft", 1}}));
  // A user without projects gets an empty object, not null or a missing key.
  EXPECT_EQ(platform.SignUp("new").api.Get("/dashboard").Ok()["projects_by_status"],
            Json::Object());
}

}  // namespace
}  // namespace loom::platform::handler
