/*
 * Turns a host's project grants into the list of projects whose usage is billed to the platform.
 * HostGrantTargets returns a source that lists the grants anew at each call and yields the active
 * ones with a secret to sign by. ReportableTargets then drops the candidates that IsReportable
 * turns down, so a target without a usable secret passes the first step and is removed in the
 * second.
 */
#include "corvane/service/platformlink/billing_targets.h"

#include <algorithm>
#include <utility>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/accounting/platform_report.h"

namespace loom::corvane::platformlink {
namespace {

// A blank id or an empty secret is dropped without a log line. The numeric check comes before the
// allowlist, so a malformed id is warned about even when the list would have left it out.
bool IsReportable(const BillingTarget& target, const std::vector<std::string>& allowlist) {
  if (IsBlank(target.project_id) || target.secret.empty()) return false;
  if (!autoops::ParsePlatformProjectID(target.project_id)) {
    log::Warn(
        "platform billing report: 目标 project_id 非平台数字 ID，跳过上报（平台契约要求十进制整数）",
        {{"project_id", target.project_id}});
    return false;
  }
  // Only the list's entry is trimmed: " 7 " admits project "7", while a project id with spaces
  // around it matches no entry.
  const auto names_it = [&](const std::string& entry) { return Trim(entry) == target.project_id; };
  if (allowlist.empty() || std::ranges::any_of(allowlist, names_it)) return true;
  log::Debug(
      "platform billing report: 目标不在 platform.billing_report_projects 作用域内，跳过上报",
      {{"project_id", target.project_id}});
  return false;
}

}  // namespace

BillingTargetSource HostGrantTargets(GrantLister list_grants, std::string host_secret) {
  // The source owns the lister and the secret, so it can outlive the call that made it.
  return [list_grants = std::move(list_grants),
          host_secret = std::move(host_secret)](const Context& ctx) {
    std::vector<BillingTarget> targets;
    const auto grants = list_grants(ctx);
    // A failed listing looks the same to the caller as a host without active grants: an empty
    // list.
    if (!log::WarnIfFailed(grants, "platform billing report: list host grants failed")) {
      return targets;
    }
    for (const model::ProjectGrant& grant : *grants) {
      if (grant.status != model::GrantStatus::kActive) continue;
      targets.push_back({grant.project_id, FirstNonEmpty({grant.hmac_secret, host_secret})});
    }
    return targets;
  };
}

std::vector<BillingTarget> ReportableTargets(std::vector<BillingTarget> candidates,
                                             const std::vector<std::string>& allowlist) {
  std::erase_if(candidates,
                [&](const BillingTarget& target) { return !IsReportable(target, allowlist); });
  return candidates;
}

}  // namespace loom::corvane::platformlink
