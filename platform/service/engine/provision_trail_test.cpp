/*
 * Feeds the log an engine answer with a broken byte, a zero byte and too much text, and checks the
 * row that is stored.
 */
#include "platform/service/engine/provision_trail.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "platform/model/project.h"
#include "testing/basics/assertions.h"
#include "testing/platform_database/platform_database.h"

namespace loom::platform::service {
namespace {

TEST(ProvisionTrail, KeepsAnyAnswerAsAReadableRowOfBoundedLength) {
  const test::PlatformDatabase db;
  const UserStorage storage(db, 1 << 20);
  const ProvisionTrail trail(db, storage);
  // The length is given because the zero byte would otherwise end the literal early.
  const std::string broken("engine said \xff\0!", 15);
  trail.Note(7, "owner_push", "warning", broken + Repeat("字", 3000));

  const auto row = MUST(db.From<model::ProvisionLog>(Context::Background()).First());
  EXPECT_EQ(row.project_id, 7);
  EXPECT_TRUE(IsValidUtf8(row.message));
  // The repaired start takes 14 characters, which leaves room for 2034 of the 3000 that follow.
  EXPECT_EQ(CountChars(row.message), 2048);
  EXPECT_THAT(row.message, testing::StartsWith("engine said \uFFFD!字"));
}

}  // namespace
}  // namespace loom::platform::service
