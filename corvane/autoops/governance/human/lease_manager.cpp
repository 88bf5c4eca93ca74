/*
 * Grants, checks, charges and ends permission leases, each a row whose status starts as active and
 * ends as revoked or recycled. Nothing here sets a lease back to active. Renewal and recycling
 * write through the Active filter, so when two callers race to end or extend a lease, the later
 * one changes no row and can tell. The cost spent lives inside the scope's JSON text, not in a
 * column, which is why settling locks the row and the sweep looks into the JSON.
 */
#include "corvane/autoops/governance/human/lease_manager.h"

#include <algorithm>

#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/repository/lenient_page.h"

namespace loom::corvane::autoops {
namespace {

using model::LeaseStatus;
using model::PermissionLease;

// Shares the scope with the caller's own members. GrantLease writes it, SettleLeaseCost adds to it
// and the sweep's SQL reads it, so a new name would leave the amounts of existing leases
// uncounted.
constexpr std::string_view kSpentCostKey = "_spent_cost";

double SpentCost(std::string_view scope) {
  return Json::ParseOrNull(scope)[kSpentCostKey].Double();
}

std::string WithSpentCost(std::string_view scope, double spent) {
  return Json::ParseOrNull(scope).Set(kSpentCostKey, spent).Sorted().Encode();
}

bool IsExhausted(const PermissionLease& lease) {
  // A ceiling of 0 or less means no limit. Reaching the ceiling is enough: with 50 allowed, 49.99
  // spent still passes and 50 does not.
  return lease.cost_ceiling > 0 && SpentCost(lease.scope) >= lease.cost_ceiling;
}

}  // namespace

// Looks at the status alone. A lease past its time still counts as active until something recycles
// it, so callers check the time themselves.
db::Query<PermissionLease> LeaseManager::Active(const Context& ctx) const {
  return db_.From<PermissionLease>(ctx).Where("status = ?", LeaseStatus::kActive);
}

Result<double> LeaseManager::NormalizeCostCeiling(double requested) const {
  // Zero or less asks for the configured default, which is not held against the maximum. A maximum
  // of 0 or less switches the cap off; with a maximum of 100, a request for 100 passes and 100.01
  // is refused, not trimmed.
  if (requested <= 0) return config_.default_cost_ceiling;
  if (config_.max_cost_ceiling > 0 && requested > config_.max_cost_ceiling) {
    return Errorf("cost_ceiling {:.2f} 超过单次租赁成本上限 {:.2f}，请缩小授权额度或拆分为多笔租赁",
                  requested, config_.max_cost_ceiling);
  }
  return requested;
}

Result<PermissionLease> LeaseManager::GrantLease(const Context& ctx,
                                                 GrantLeaseRequest request) const {
  const double ceiling = TRY(NormalizeCostCeiling(request.cost_ceiling));
  // A negative amount would stretch the ceiling.
  const auto spent = request.scope.find(std::string(kSpentCostKey));
  const double given = spent == request.scope.end() ? 0 : spent->second.Double();
  // An amount of -30 under a ceiling of 50 would allow 80 to be spent, so it becomes 0. A positive
  // opening amount is kept and counts against the ceiling from the start.
  request.scope.insert_or_assign(std::string(kSpentCostKey), Json(std::max(0.0, given)));
  PermissionLease lease{
      .project_id = request.project_id,
      .task_id = request.task_id,
      .agent_id = request.agent_id,
      .action = request.action,
      // Its members are moved into the text that is kept, not copied.
      .scope = TakeObject(std::move(request.scope)).Sorted().Encode(),
      .expires_at = db_.Now() + request.duration,
      .cost_ceiling = ceiling,
      .granted_by = request.granted_by,
      .status = LeaseStatus::kActive,
  };
  // Measured after the scope has been encoded, so the spent-cost member is included.
  const uint64_t kept = lease.task_id.size() + lease.agent_id.size() + lease.action.size() +
                        lease.scope.size() + lease.granted_by.size();
  TRY(rows_.Keep(ctx, lease.project_id, kept, [&] { return db_.Create(ctx, lease); }),
      "创建权限租赁失败");
  log::Info("黄通道权限租赁已创建",
            {{"lease_id", lease.id}, {"action", lease.action}, {"cost_ceiling", ceiling}});
  return lease;
}

Result<PermissionLease> LeaseManager::RenewLease(const Context& ctx, std::string_view project_id,
                                                 uint64_t id, Time expires_at,
                                                 std::optional<double> cost_ceiling) const {
  // The query is kept because it is run twice, for the checks and again at the end. The project
  // condition makes another project's lease read as not found.
  const auto row = db_.From<PermissionLease>(ctx).WhereID(id).Where("project_id = ?", project_id);
  const PermissionLease lease = TRY(row.First());
  if (lease.status != LeaseStatus::kActive) {
    return Errorf("租赁当前状态为 {}，不可续期（已吊销/已回收的租赁不得复活，请重新授权）",
                  lease.status);
  }
  const Time now = db_.Now();
  // A lease is still good at the exact moment of its expiry; CheckLease and the sweep draw the
  // line at the same point.
  if (now > lease.expires_at) {
    return Errorf("租赁已于 {} 过期，不可续期，请重新授权", lease.expires_at.Rfc3339());
  }
  // Compared with now and not with the old expiry, so a renewal may also shorten a lease.
  if (expires_at <= now) return Error("新的到期时间必须晚于当前时间");

  db::Assignments changes = {{"expires_at", expires_at}};
  // Without a value the ceiling stays as it is, whereas an explicit 0 sets it to the default.
  if (cost_ceiling) {
    const double ceiling = TRY(NormalizeCostCeiling(*cost_ceiling));
    changes.push_back({"cost_ceiling", ceiling});
  }
  // The checks above read the row without a lock, so the lease may have been revoked or recycled
  // since. Updating through Active closes that gap: such a lease matches no row and is not
  // revived.
  if (TRY(Active(ctx).WhereID(id).Update(changes), "续期权限租赁失败") == 0) {
    return Error("租赁在续期过程中被吊销/回收，续期未生效，请重新查询租赁状态");
  }
  return row.First();
}

Result<bool> LeaseManager::RevokeLease(const Context& ctx, std::string_view project_id,
                                       uint64_t id) const {
  const auto row = db_.From<PermissionLease>(ctx).WhereID(id).Where("project_id = ?", project_id);
  return TRY(row.Update({{"status", LeaseStatus::kRevoked}})) > 0;
}

db::Paged<PermissionLease> LeaseManager::ListLeases(const Context& ctx, const LeaseFilter& filter,
                                                    const Paging& paging) const {
  const auto leases = db_.From<PermissionLease>(ctx)
                          .Where("project_id = ?", filter.project_id)
                          .WhereIfSet("status = ?", filter.status)
                          .WhereIfSet("agent_id = ?", filter.agent_id)
                          .Order("created_at DESC, id DESC");
  return repository::FindPageOrEmpty(
      leases, paging,
      {.count = "权限租赁列表：Count 查询失败，total 将返回 0",
       .find = "ListPermissionLeases：Find 查询权限租赁列表失败，返回列表为空",
       .scope = {"project_id", filter.project_id}});
}

Result<PermissionLease> LeaseManager::CheckLease(const Context& ctx, std::string_view project_id,
                                                 std::string_view task_id,
                                                 std::string_view action) const {
  // The lease's action is matched as a prefix, so one for "deploy" covers "deploy.app". Only the
  // newest match is judged: if it has run out, the call fails even when an older lease would do,
  // and once that one is recycled the next call finds the older.
  const auto lease = TRY(Active(ctx)
                             .Where("project_id = ? AND task_id = ?", project_id, task_id)
                             .Where("? LIKE action || '%'", action)
                             .Order("created_at DESC, id DESC")
                             .FirstOrNone(),
                         "查询租赁失败");
  if (!lease) return Errorf("无有效权限租赁: action={}", action);
  if (db_.Now() > lease->expires_at) {
    // Recycled at once instead of waiting for the sweep. The outcome is ignored, because the
    // action is refused either way.
    Recycle(ctx, lease->id, "已过期");
    return Errorf("租赁已过期 expires_at={}", lease->expires_at.Rfc3339());
  }
  if (IsExhausted(*lease)) {
    const double spent = SpentCost(lease->scope);
    Recycle(ctx, lease->id,
            fmt::format("成本超限: spent={:.2f} ceiling={:.2f}", spent, lease->cost_ceiling));
    return Errorf("租赁成本超限({:.2f}/{:.2f})", spent, lease->cost_ceiling);
  }
  return *lease;
}

Result<void> LeaseManager::SettleLeaseCost(const Context& ctx, uint64_t id, double cost) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    const auto row = tx.From<PermissionLease>(ctx).WhereID(id);
    // Reading under the lock keeps concurrent costs from overwriting each other. With 10 spent,
    // costs of 5 and 7 at once give 22; without the lock, both could start from 10 and one would
    // be lost.
    const std::string scope = TRY(row.ForUpdate().First()).scope;
    TRY(row.Update({{"scope", WithSpentCost(scope, SpentCost(scope) + cost)}}));
    return {};
  });
}

bool LeaseManager::Recycle(const Context& ctx, uint64_t id, std::string_view reason) const {
  const auto rows = Active(ctx).WhereID(id).Update({{"status", LeaseStatus::kRecycled}});
  if (!rows) {
    log::Error("租赁回收落库失败，租赁仍为 active（写权限窗未关闭）",
               {{"error", rows.error().Wrap("回收租赁 {} 失败", id)},
                {"lease_id", id},
                {"reason", reason}});
    return false;
  }
  // Another caller ended the lease first. Giving false keeps it from being logged and counted
  // twice.
  if (*rows == 0) return false;
  log::Info("租赁已回收", {{"lease_id", id}, {"reason", reason}});
  return true;
}

int LeaseManager::RecycleExpiredLeases(const Context& ctx) const {
  int count = 0;
  const auto expired = Active(ctx).Where("expires_at < ?", db_.Now()).Pluck<uint64_t>("id");
  if (!expired) {
    log::Error("权限租赁定时回收：过期租赁查询失败，本批跳过", {{"error", expired.error()}});
    return count;
  }
  // Leases are recycled one by one, so a failed write leaves the rest unaffected. This runs before
  // the query for exhausted leases, so one that is both late and overspent is normally gone from
  // Active by then and counted once.
  for (const uint64_t id : *expired) {
    if (Recycle(ctx, id, "定时回收-过期")) ++count;
  }

  // A lease's scope is the caller's and may be long: the spent cost is compared where it is
  // kept, rather than every capped lease read whole and parsed at each sweep.
  const auto exhausted =
      Active(ctx)
          .Where(
              "cost_ceiling > 0 AND CASE WHEN jsonb_typeof(scope -> ?) = 'number' THEN "
              "(scope ->> ?)::numeric ELSE 0 END >= cost_ceiling",
              kSpentCostKey, kSpentCostKey)
          .Pluck<uint64_t>("id");
  // Expired leases were already recycled, so their count is still returned.
  if (!exhausted) {
    log::Error("权限租赁定时回收：超限租赁查询失败，本批跳过", {{"error", exhausted.error()}});
    return count;
  }
  // The query repeats the rule of IsExhausted in SQL, and the two must change together. An amount
  // that is not a number counts there as 0.
  for (const uint64_t id : *exhausted) {
    if (Recycle(ctx, id, "定时回收-成本超限")) ++count;
  }
  if (count > 0) log::Info("权限租赁定时回收完成", {{"count", count}});
  return count;
}

}  // namespace loom::corvane::autoops
