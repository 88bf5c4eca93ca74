/*
 * Checks that the notification endpoints keep to the requesting user, and how they treat filters,
 * paging and malformed IDs. Notifications are created through the service, since the handler has
 * no route for that, and then read and changed through API clients that act for different users of
 * one engine.
 */
#include "corvane/app/wiring/notifications.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using test::Pluck;

constexpr uint64_t kMe = 42;
constexpr uint64_t kColleague = 43;

class NotificationApi : public ::testing::Test {
 protected:
  // Gives the path of the new notification.
  std::string Notify(model::Notification notification) {
    // The service fills in the ID of the notification it is given, here the local copy, and the
    // path is made from that.
    const auto& service = engine.Get<wiring::Notifications>().service;
    MUST(service.CreateNotification(engine.ctx, notification));
    return fmt::format("/notifications/{}", notification.id);
  }

  Json List(const std::string& query = "") { return api.Get("/notifications?" + query).Ok(); }

  test::TestEngine engine;
  const test::ApiClient api = engine.api({.user_id = kMe});
  const test::ApiClient colleague = engine.api({.user_id = kColleague});
};

TEST_F(NotificationApi, ListsTheUsersOwnNewestFirstByFilter) {
  Notify({.user_id = kMe, .project_id = 7, .type = "task", .title = "a", .priority = "low"});
  const auto b = Notify({.user_id = kMe, .project_id = 8, .type = "task", .title = "b"});
  Notify({.user_id = kMe, .type = "budget", .title = "c", .priority = "low"});
  Notify({.user_id = kColleague, .type = "task", .title = "theirs"});
  EXPECT_EQ(api.Put(b + "/read").Summary(), "200 0 已标记已读");

  // "b" has no priority, so type=task&priority=low leaves only "a". "TRUE" is not a recognised
  // value and filters nothing. The second page of two holds the last of the three.
  const std::map<std::string, std::vector<std::string>> titles_by_query = {
      {"", {"c", "b", "a"}},        {"type=task", {"b", "a"}},  {"type=task&priority=low", {"a"}},
      {"read=true", {"b"}},         {"read=false", {"c", "a"}}, {"read=TRUE", {"c", "b", "a"}},
      {"page=2&per_page=2", {"a"}},
  };
  for (const auto& [query, titles] : titles_by_query) {
    EXPECT_EQ(Pluck(List(query)["list"], "title"), titles) << query;
  }
  EXPECT_NE(List("read=true")["list"][0]["read_at"], Json());
}

TEST_F(NotificationApi, ReadsTheFirstTwentyButRepeatsAPagingThatIsOutOfRange) {
  // One more than the default page of 20, so that the list and the total differ.
  for (int i = 0; i < 21; ++i) Notify({.user_id = kMe});

  const Json page = List("page=x&per_page=500");
  EXPECT_EQ(page["list"], List()["list"]);
  EXPECT_EQ(page["list"].size(), 20);
  EXPECT_EQ(page["total"], 21);
  EXPECT_EQ(page["page"], 0);
  EXPECT_EQ(page["per_page"], 500);
}

TEST_F(NotificationApi, MarksAndDeletesOnlyTheUsersOwn) {
  const auto mine = Notify({.user_id = kMe});
  Notify({.user_id = kMe});
  const auto theirs = Notify({.user_id = kColleague});

  // These four calls succeed but change nothing: the colleague's notification is still there and
  // unread at the end, and the two IDs, 0 and the largest 64-bit value, name no notification.
  api.Put(theirs + "/read").Ok();
  api.Delete(theirs).Ok();
  api.Delete("/notifications/0").Ok();
  api.Delete("/notifications/18446744073709551615").Ok();
  // Two of the three unread notifications are the user's own; a second call finds none left to
  // mark.
  EXPECT_EQ(api.Put("/notifications/read-all").Ok()["affected"], 2);
  EXPECT_EQ(api.Put("/notifications/read-all").Ok()["affected"], 0);
  EXPECT_EQ(api.Get("/notifications/unread-count").Ok()["unread_count"], 0);
  EXPECT_EQ(colleague.Get("/notifications/unread-count").Ok()["unread_count"], 1);

  EXPECT_EQ(api.Delete(mine).Summary(), "200 0 已删除");
  EXPECT_EQ(List()["total"], 1);
}

TEST_F(NotificationApi, RefusesAMissingUserBeforeAMalformedID) {
  const auto nobody = engine.api({.user_id = 0});
  EXPECT_EQ(nobody.Get("/notifications").Summary(), "401 2000 未获取到用户身份");
  // Both the user and the ID are wrong here, and the missing user is what gets reported.
  EXPECT_EQ(nobody.Delete("/notifications/abc").Summary(), "401 2000 未获取到用户身份");
  EXPECT_EQ(api.Delete("/notifications/abc").Summary(), "400 1000 通知ID格式无效");
  EXPECT_EQ(api.Put("/notifications/-1/read").Summary(), "400 1000 通知ID格式无效");
}

}  // namespace
}  // namespace loom::corvane::handler
