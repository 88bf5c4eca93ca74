/*
 * Runs the periodic reports of token usage. Start checks the configuration and schedules
 * ReportOnce, which resolves the targets afresh at each pass and gives each one to a
 * ProjectReporter. The reporters share one channel, while each project has its own backoff, kept
 * in memory for the life of this object.
 */
#include "corvane/service/platformlink/billing_reporter.h"

#include <utility>

#include "base/log/log.h"

namespace loom::corvane::platformlink {
namespace {

constexpr Duration kDefaultInterval = 5min;
constexpr Duration kReportTimeout = 15s;

}  // namespace

// The parameter `config` is moved from at once, so the later initializers read `config_`, which
// has to stay declared before them.
PlatformBillingReporter::PlatformBillingReporter(config::PlatformConfig config, db::Database db,
                                                 Clock& clock, BillingTargetSource host_targets)
    : config_(std::move(config)),
      interval_(config_.billing_report_interval > 0s ? config_.billing_report_interval
                                                     : kDefaultInterval),
      host_targets_(std::move(host_targets)),
      // A redirect would turn the POST into a GET, whose success settles nothing.
      channel_{.url = config_.billing_report_url,
               .usage = autoops::ReportableUsage(std::move(db)),
               .client = http::Client({.timeout = kReportTimeout, .max_redirects = 0}),
               .clock = clock} {}

void PlatformBillingReporter::Start() {
  if (channel_.url.empty()) {
    log::Info(
        "platform billing reporter disabled: platform.billing_report_url 未配置，"
        "平台真实账本不含 AI 算力费（token 消耗仅入项目账本与 AI 运行预算熔断）",
        {{"project_id", config_.project_id}});
    return;
  }
  // With a host source, ids and secrets come with its targets, so the configured pair may be
  // missing.
  if (!host_targets_ && (config_.hmac_secret.empty() || config_.project_id.empty())) {
    log::Warn(
        "platform billing reporter not started: platform.hmac_secret / platform.project_id 缺失"
        "（多项目宿主模式应由 platform.multi_project=true 装配逐项目 grants 清单，见 ISSUE-W4-10）",
        {{"project_id", config_.project_id}, {"has_secret", !config_.hmac_secret.empty()}});
    return;
  }
  log::Info("platform billing reporter started",
            {{"url", channel_.url},
             {"project_id", config_.project_id},
             {"multi_project", host_targets_ != nullptr},
             {"report_project_scope", config_.billing_report_projects},
             {"targets_at_start", ResolveTargets(tasks_.context()).size()},
             {"interval", interval_}});
  running_ = tasks_.Every(
      channel_.clock, interval_, [this](const Context& ctx) { ReportOnce(ctx); },
      TaskGroup::FirstRun::kAtOnce);
}

void PlatformBillingReporter::Stop() {
  tasks_.Stop();
  // The flag keeps a repeated Stop, or one after a Start that scheduled nothing, from logging.
  if (std::exchange(running_, false)) log::Info("platform billing reporter stopped");
}

void PlatformBillingReporter::ReportOnce(const Context& ctx) {
  for (const BillingTarget& target : ResolveTargets(ctx)) {
    // An existing entry is kept, so failures add up across passes. At an interval of 5 minutes the
    // delays are 10, 20 and then 30 minutes, where the cap holds back 40.
    ReporterBackoff& backoff = backoffs_.try_emplace(target.project_id, interval_).first->second;
    ProjectReporter(channel_, target, backoff).Run(ctx);
  }
}

std::vector<BillingTarget> PlatformBillingReporter::ResolveTargets(const Context& ctx) const {
  // The configured target goes through the same filter as a host's targets.
  const BillingTarget configured{config_.project_id, config_.hmac_secret};
  return ReportableTargets(host_targets_ ? host_targets_(ctx) : std::vector{configured},
                           config_.billing_report_projects);
}

}  // namespace loom::corvane::platformlink
