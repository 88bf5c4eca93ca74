/*
 * Guards share links with a gate that lives as long as the middleware. For each request the gate
 * finds the share by the hash of its token, checks that it is open, then applies the limit per
 * minute and the daily quota. The rate counts are held in the gate, while the daily count is read
 * through the repository. An admitted request carries its ShareVisit to the next handler.
 */
#include "corvane/middleware/share/share_token_auth.h"

#include <memory>
#include <utility>

#include "base/core/text.h"
#include "base/http/rate_limiter.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::middleware {
namespace {

constexpr int64_t kDefaultRatePerMinute = 10;

class ShareGate {
 public:
  ShareGate(repository::ShareRepository shares, Clock& clock)
      : shares_(std::move(shares)), clock_(clock), limiter_(clock, 1min, kDefaultRatePerMinute) {}

  // The share comes first because it holds both limits. The rate check precedes the quota so that
  // a visitor over the minute limit doesn't cause a usage count.
  Result<ShareVisit> Admit(const http::Request& request) {
    ShareVisit visit{.share = TRY(OpenShare(request)), .ip = request.ClientIP()};
    TRY(CheckRate(visit));
    TRY(CheckDailyQuota(request.context(), visit.share));
    return visit;
  }

 private:
  Result<model::ShareConfig> OpenShare(const http::Request& request) const {
    const auto token =
        FirstNonEmpty({request.Header("X-Share-Token"), request.Query("share_token")});
    if (token.empty()) return Fail(kErrUnauthorized);
    // Asked by anyone with the link, on every question: the description is not read.
    auto share = TRY_OR(shares_.GetByTokenHashWithoutDescription(request.context(),
                                                                 repository::HashShareToken(token)),
                        Fail(kErrUnauthorized, error));
    // Disabled is tested before expired, so a link that is both is reported as disabled.
    if (!share.enabled) return AppError(kErrForbidden, "该分享已停用");
    // The comparison is strict: a link is still open at the exact moment of expire_at. Without an
    // expire_at it doesn't expire.
    if (share.expire_at && *share.expire_at < clock_.Now()) {
      return AppError(kErrForbidden, "该分享已过期");
    }
    return share;
  }

  Result<void> CheckRate(const ShareVisit& visit) {
    // Each address has its own count for each share, so one busy visitor doesn't use up the minute
    // of the others.
    const std::string key = fmt::format("{}:{}", visit.share.share_id, visit.ip);
    const int64_t limit = visit.share.rate_limit_per_min;
    // A limit of zero or less means the limiter's default, not unlimited: with 0 the key gets 10 a
    // minute, with 30 it gets 30.
    if (limit > 0 ? limiter_.Allow(key, limit) : limiter_.Allow(key)) return {};
    log::Warn("share: rate limit exceeded", {{"share_id", visit.share.share_id}, {"ip", visit.ip}});
    return Fail(kErrTooManyReqs);
  }

  // A count that fails lets the visitor through.
  Result<void> CheckDailyQuota(const Context& ctx, const model::ShareConfig& share) const {
    if (share.daily_limit <= 0) return {};
    // With a limit of 1, a count of 0 passes and a count of 1 is refused. A failed count becomes
    // 0, which is below any limit that reaches this line.
    if (shares_.CountTodayUsage(ctx, share.share_id).value_or(0) < share.daily_limit) return {};
    return AppError(kErrTooManyReqs, "该分享今日问答次数已达上限");
  }

  const repository::ShareRepository shares_;
  Clock& clock_;
  http::RateLimiter limiter_;
};

}  // namespace

http::Middleware ShareTokenAuth(repository::ShareRepository shares, Clock& clock) {
  // The gate is held by shared pointer, so copies of the middleware count visitors together.
  return [gate = std::make_shared<ShareGate>(std::move(shares), clock)](
             http::Request& request, const http::Next& next) -> Result<http::Reply> {
    request.Set(TRY(gate->Admit(request)));
    return next(request);
  };
}

}  // namespace loom::corvane::middleware
