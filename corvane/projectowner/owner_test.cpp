#include "corvane/projectowner/owner.h"

#include "corvane/model/project_config.h"
#include "testing/basics/assertions.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::projectowner {
namespace {

TEST(ProjectOwner, OnlyUserIdsHaveACanonicalForm) {
  for (const auto* user : {"42", " u042 ", "u 42"}) EXPECT_EQ(Normalize(user), "u42") << user;
  for (const auto* other : {"", "u0", "U42", "uu42", "+42", "alice", "18446744073709551616"}) {
    EXPECT_EQ(Normalize(other), "") << other;
    EXPECT_FALSE(IsOwner(other, other)) << other;
  }
  EXPECT_TRUE(IsOwner("42", "u42"));
  EXPECT_FALSE(IsOwner("42", "u43"));
}

TEST(ProjectOwner, ComesFromTheColumnOrElseTheConfiguration) {
  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  const struct {
    std::string project_id, column, config;
    std::optional<std::string> raw, resolved;
  } cases[] = {
      {"1", " 042 ", R"({"owner":"u9"})", "042", "u42"},
      {"2", " ", R"({"project_owner":"u1","owner":7,"owner_id":" u9"})", "u9", "u9"},
      {"3", "alice", "{}", "alice", "alice"},
      {"4", "", R"(["owner"])"},
      {" ", "u5", "{}"},
  };
  for (const auto& c : cases) {
    ASSERT_OK(db.Create(
        ctx, model::ProjectConfig{
                 .project_id = c.project_id, .config = c.config, .owner_user_id = c.column}));
    EXPECT_EQ(ResolveRaw(ctx, db, c.project_id), c.raw) << c.project_id;
    EXPECT_EQ(Resolve(ctx, db, c.project_id), c.resolved) << c.project_id;
  }
  EXPECT_EQ(Resolve(ctx, db, "unknown"), std::nullopt);
}

}  // namespace
}  // namespace loom::corvane::projectowner
