/*
 * Runs the media repositories against the fixture's database, which each test gets anew along with
 * its clock and captured logs. The task tests write through Create and read back through Get,
 * which work because a task's own id and its provider id are the same text here. The billing and
 * price tests repeat a write and then check that one row is left. Where a call succeeds without
 * changing anything, the captured log tells whether it was noticed.
 */
#include "corvane/model/project_config.h"
#include "corvane/model/token_billing_record.h"
#include "corvane/repository/media_billing.h"
#include "corvane/repository/media_price.h"
#include "corvane/repository/media_task.h"
#include "corvane/repository/repository_test.h"

namespace loom::corvane::repository {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class MediaTest : public RepositoryTest {
 protected:
  void Create(const std::string& id, const std::string& status, const std::string& type = "video") {
    model::MediaTask task{.task_id = id,
                          .provider_task_id = id,
                          .project_id = "7",
                          .task_type = type,
                          .status = status};
    ASSERT_OK(tasks_.Create(ctx_, task));
  }

  model::MediaTask Get(std::string_view id) {
    // The outer MUST covers a failed query and value() a missing row, so a test that expects no
    // task asks the repository directly.
    return MUST(tasks_.GetByProviderTask(ctx_, "7", id)).value();
  }

  const MediaTaskRepository tasks_{db_};
};

TEST_F(MediaTest, RecordsEachTaskOnce) {
  Create("a", "succeeded", "image");
  // The second record under "a" reports success but is dropped, so "a" keeps both the status and
  // the type of the first.
  Create("a", "failed");
  // An empty id succeeds as well and stores nothing, which is why the lists below hold only "b"
  // and "a".
  Create("", "queued");
  Create("b", "queued");
  EXPECT_EQ(Get("a").status, "succeeded");
  // A task that is already terminal when it is recorded gets its finishing time at once, with no
  // UpdateStatus.
  EXPECT_EQ(Get("a").done_at, clock_.Now());
  EXPECT_FALSE(MUST(tasks_.GetByProviderTask(ctx_, "8", "a")).has_value());

  const auto ids = [&](std::string_view type, int64_t limit) {
    return Each(MUST(tasks_.ListByProject(ctx_, "7", type, limit).Find()),
                &model::MediaTask::task_id);
  };
  EXPECT_THAT(ids("", 0), ElementsAre("b", "a"));
  EXPECT_THAT(ids("", 1), ElementsAre("b"));
  EXPECT_THAT(ids("image", 0), ElementsAre("a"));
}

TEST_F(MediaTest, ATerminalStatusFreezesTheTask) {
  Create("a", "queued");
  ASSERT_OK(tasks_.UpdateStatus(ctx_, "7", "a", {.status = "running", .product_path = "first"}));
  // An unchanged status drops the whole update, its path included, so "first" survives.
  ASSERT_OK(tasks_.UpdateStatus(ctx_, "7", "a", {.status = "running", .product_path = "repeat"}));
  EXPECT_EQ(Get("a").done_at, std::nullopt);
  // This update carries no path, so the stored one stays beside the new error.
  ASSERT_OK(tasks_.UpdateStatus(ctx_, "7", "a", {.status = "failed", .error = "refused"}));
  ASSERT_OK(tasks_.UpdateStatus(ctx_, "7", "a", {.status = "succeeded"}));

  const model::MediaTask task = Get("a");
  EXPECT_EQ(task.status, "failed");
  EXPECT_EQ(task.product_path, "first");
  EXPECT_EQ(task.error, "refused");
}

TEST_F(MediaTest, PricesARunningOrSucceededTaskOnce) {
  for (const auto* status : {"running", "succeeded", "failed"}) {
    Create(status, status);
    ASSERT_OK(tasks_.SetCost(ctx_, "7", status, 2.5, 5));
    ASSERT_OK(tasks_.SetCost(ctx_, "7", status, 9, 9));
  }
  EXPECT_EQ(Get("running").cost, 5);
  EXPECT_EQ(Get("succeeded").unit_price, 2.5);
  EXPECT_EQ(Get("failed").cost, 0);
  // The running and the succeeded task each refuse their second price, and the failed one refuses
  // both: 1 + 1 + 2 = 4.
  EXPECT_EQ(logs_.Count("media task cost backfill matched 0 rows"), 4u);
}

TEST_F(MediaTest, BillsAProductOnce) {
  const MediaBillingRepository billing(db_);
  // The zero amount writes no line, 0.35 writes the only one, and 0.5 is ignored because its
  // log_ref is already billed.
  for (const double amount : {0.0, 0.35, 0.5}) {
    ASSERT_OK(billing.RecordMediaCost(
        ctx_, {.project_id = "7", .log_ref = "media:music:per_track:1", .amount = amount}));
  }
  const auto lines = MUST(db_.From<model::TokenBillingRecord>(ctx_).Find());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].cost, 0.35);
  EXPECT_EQ(lines[0].unit_price_snapshot, "{}");
  EXPECT_EQ(logs_.Count("media cost billed"), 1u);
}

TEST_F(MediaTest, KeepsOnePriceList) {
  const MediaPriceRepository prices(db_);
  EXPECT_EQ(MUST(prices.Load(ctx_)), std::nullopt);
  const config::MediaPricingConfig latest{.video = {{"720p_le5", 6.5}}};
  ASSERT_OK(prices.Save(ctx_, {.image = {{"1K", 0.25}}}));
  // A save replaces the whole list instead of merging into it, so the image price is gone
  // afterwards.
  ASSERT_OK(prices.Save(ctx_, latest));
  EXPECT_EQ(MUST(prices.Load(ctx_)), latest);

  // The count of 1 also proves that two saves left a single row. The broken text must then give an
  // error, not the nothing of a list never saved.
  EXPECT_EQ(MUST(db_.Exec(ctx_, "UPDATE local_settings SET value = '{'")), 1);
  EXPECT_THAT(ErrorText(prices.Load(ctx_)), StartsWith("解析媒体价目失败: "));
}

TEST_F(MediaTest, OnlyTheOwnerAndTheSystemChangePrices) {
  constexpr auto kNotOwner = "仅项目负责人或平台管理员可修改媒体价目";
  ASSERT_OK(db_.Create(ctx_, model::ProjectConfig{.project_id = "7", .owner_user_id = "42"}));
  ASSERT_OK(db_.Create(ctx_, model::ProjectConfig{.project_id = "ownerless"}));
  const MediaPricingAuthorizer authorizer(db_);
  // The actor is trimmed and its "u" prefix set aside before it is compared with the stored owner
  // "42".
  EXPECT_OK(authorizer.Authorize(ctx_, "7", " u42 "));
  EXPECT_OK(authorizer.Authorize(ctx_, "ownerless", "system"));
  EXPECT_EQ(ErrorText(authorizer.Authorize(ctx_, "7", " ")), "缺少操作者身份");
  EXPECT_EQ(ErrorText(authorizer.Authorize(ctx_, "7", "u43")), kNotOwner);
  EXPECT_EQ(ErrorText(authorizer.Authorize(ctx_, "ownerless", "u42")), kNotOwner);
  // With the database closed the owner can't be looked up, and even the real owner is refused: a
  // failed lookup must never grant the right.
  db_.Close();
  EXPECT_EQ(ErrorText(authorizer.Authorize(ctx_, "7", "u42")), kNotOwner);
}

}  // namespace
}  // namespace loom::corvane::repository
