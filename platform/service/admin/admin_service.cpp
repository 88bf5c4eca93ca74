/*
 * Serves the administrator's lists and details straight from the database, without the
 * repositories. Lists go through Filtered and then Paging, and are enriched with counts, wallets
 * or heartbeats for the rows of the page. The main record or list must load, or the call fails;
 * most additions to a detail fall back to empty values. Changes to a user all pass through
 * UpdateUser, which reports a missing user.
 */
#include "platform/service/admin/admin_service.h"

#include "base/crypto/bcrypt.h"
#include "platform/errors/errors.h"
#include "platform/model/report.h"

namespace loom::platform::service {
namespace {

using model::Company, model::Instance, model::PlatformBalance, model::Project, model::User;

// Measured in bytes, not characters.
constexpr size_t kMinPasswordBytes = 6;
constexpr int kRecentPromptDays = 30;

// `searched` is a condition with two places for the keyword.
template <db::Record R>
db::Query<R> Filtered(const db::Query<R>& rows, const DirectoryFilter& filter,
                      std::string_view searched) {
  // The keyword "ab" becomes "%ab%" and matches anywhere in the text. It is bound twice below,
  // once for each of the two places in `searched`.
  const std::string pattern = "%" + filter.keyword + "%";
  return rows.WhereIf(!filter.keyword.empty(), searched, pattern, pattern)
      .WhereIfSet("status = ?", filter.status);
}

// A failed query gives the same empty list as one without rows. Sorting by id keeps the order
// stable between calls.
template <db::Record R>
std::vector<R> AllOrNone(const db::Query<R>& rows) {
  return rows.Order("id").Find().value_or(std::vector<R>());
}

}  // namespace

Result<db::Paged<AdminUserItem>> AdminService::ListUsers(const Context& ctx,
                                                         const DirectoryFilter& filter,
                                                         const Paging& paging) const {
  const auto users =
      TRY(paging.NewestFirst(Filtered(db_.From<User>(ctx), filter, "email LIKE ? OR name LIKE ?")));
  db::Paged<AdminUserItem> page{.total = users.total};
  // A page past the end has no rows but still a total. Leaving here also keeps the IN conditions
  // below from getting an empty list.
  if (users.list.empty()) return page;

  std::vector<uint64_t> ids;
  for (const User& user : users.list) ids.push_back(user.id);
  // Three queries serve the whole page, instead of three for each user. CountBy keys its counts by
  // the column's value as text, hence the to_string below.
  auto companies = TRY(CountBy(db_.From<Company>(ctx).Where("owner_id IN ?", ids), "owner_id"));
  auto projects = TRY(CountBy(db_.From<Project>(ctx).Where("owner_id IN ?", ids), "owner_id"));
  std::map<uint64_t, PlatformBalance> wallets;
  for (const auto& wallet : TRY(db_.From<PlatformBalance>(ctx).Where("user_id IN ?", ids).Find()))
    wallets[wallet.user_id] = wallet;

  // The maps are not const because operator[] adds what is missing: a user without companies,
  // projects or a wallet gets zeros.
  for (const User& user : users.list) {
    const std::string owner = std::to_string(user.id);
    const PlatformBalance& wallet = wallets[user.id];
    page.list.push_back(
        {user, companies[owner], projects[owner], wallet.total_out, wallet.balance});
  }
  return page;
}

// Only the user is required. The other three parts come out empty when their query fails.
Result<UserDetail> AdminService::GetUserDetail(const Context& ctx, uint64_t user_id) const {
  const User user = TRY(db_.From<User>(ctx).WhereID(user_id).FirstOr(Fail(kErrNotFound)));
  return UserDetail{
      .user = user,
      .companies = AllOrNone(db_.From<Company>(ctx).Where("owner_id = ?", user_id)),
      .projects = AllOrNone(db_.From<Project>(ctx).Where("owner_id = ?", user_id)),
      .balance = FindOrEmpty(db_.From<PlatformBalance>(ctx).Where("user_id = ?", user_id))};
}

Result<void> AdminService::BanUser(const Context& ctx, uint64_t user_id) const {
  return UpdateUser(ctx, user_id, {{"status", model::UserStatus::kBanned}});
}

// The earlier status is not looked at: whatever it was, the user becomes active.
Result<void> AdminService::UnbanUser(const Context& ctx, uint64_t user_id) const {
  return UpdateUser(ctx, user_id, {{"status", model::UserStatus::kActive}});
}

Result<void> AdminService::ResetUserPassword(const Context& ctx, uint64_t user_id,
                                             std::string_view password) const {
  // Checked before hashing, which is slow by design. A hashing failure is reported as internal,
  // with its cause attached.
  if (password.size() < kMinPasswordBytes) return Fail(kErrValidation);
  const std::string hash = TRY_OR(crypto::BcryptHash(password), Fail(kErrInternal, error));
  return UpdateUser(ctx, user_id, {{"password_hash", hash}});
}

Result<db::Paged<Company>> AdminService::ListAllCompanies(const Context& ctx,
                                                          const DirectoryFilter& filter,
                                                          const Paging& paging) const {
  return paging.NewestFirst(
      Filtered(db_.From<Company>(ctx), filter, "name LIKE ? OR industry LIKE ?"));
}

Result<db::Paged<Project>> AdminService::ListAllProjects(const Context& ctx,
                                                         const DirectoryFilter& filter,
                                                         const Paging& paging) const {
  // The mode is applied here because Filtered ignores it; for users and companies it has no
  // effect.
  const auto projects = db_.From<Project>(ctx).WhereIfSet("mode = ?", filter.mode);
  return paging.NewestFirst(Filtered(projects, filter, "name LIKE ? OR description LIKE ?"));
}

Result<AdminProjectDetail> AdminService::ProjectDetailForAdmin(const Context& ctx,
                                                               uint64_t project_id) const {
  AdminProjectDetail detail;
  detail.project = TRY(db_.From<Project>(ctx).WhereID(project_id).FirstOr(Fail(kErrNotFound)));
  detail.budget =
      FindOrEmpty(db_.From<model::ProjectBudget>(ctx).Where("project_id = ?", project_id));
  detail.instances = AllOrNone(db_.From<Instance>(ctx).Where("project_id = ?", project_id));
  // One query for each instance. Those without a heartbeat get no entry in the map, rather than an
  // empty one.
  for (const Instance& instance : detail.instances) {
    if (const auto beat = LastHeartbeat(ctx, instance.id))
      detail.heartbeats[std::to_string(instance.id)] = *beat;
  }
  // Only the start is set. Counting back 30 days from 31 March gives 1 March.
  const TimeRange recent{.start = db_.Now().AddDate(0, 0, -kRecentPromptDays)};
  const auto prompts = db_.From<model::PromptAuditLog>(ctx).Where("project_id = ?", project_id);
  detail.recent_prompt_count = recent.Apply(prompts).Count().value_or(0);
  return detail;
}

Result<db::Paged<InstanceWithHeartbeat>> AdminService::ListAllInstances(
    const Context& ctx, std::string_view status, const Paging& paging) const {
  const auto instances =
      TRY(paging.NewestFirst(db_.From<Instance>(ctx).WhereIfSet("status = ?", status)));
  db::Paged<InstanceWithHeartbeat> page{.total = instances.total};
  for (const Instance& instance : instances.list) {
    // Two more queries run for each row, so the cost grows with the page size. If the project is
    // gone, its name stays empty and the instance is still listed.
    const Project project = FindOrEmpty(db_.From<Project>(ctx).WhereID(instance.project_id));
    page.list.push_back({instance, LastHeartbeat(ctx, instance.id), project.name});
  }
  return page;
}

Result<void> AdminService::UpdateUser(const Context& ctx, uint64_t user_id,
                                      const db::Assignments& changes) const {
  // Unlike the repositories' writes, one that touches no row is an error here, so callers learn
  // that the user does not exist.
  if (TRY(db_.From<User>(ctx).WhereID(user_id).Update(changes)) == 0) return Fail(kErrNotFound);
  return {};
}

std::optional<model::InstanceHeartbeat> AdminService::LastHeartbeat(const Context& ctx,
                                                                    uint64_t instance_id) const {
  const auto beats = db_.From<model::InstanceHeartbeat>(ctx).Where("instance_id = ?", instance_id);
  // The id settles ties between beats reported at the same time. A failed query and an instance
  // that never reported both give nullopt.
  return beats.Order("reported_at DESC, id DESC").FirstOrNone().value_or(std::nullopt);
}

}  // namespace loom::platform::service
