/*
 * Each gate works out the request's project number before it asks the flag service about its one
 * switch, so a request without a usable project fails before any flag is read. Engine and
 * SocialMedia build their own refusal when the switch is off, while Marketing hands its text to
 * the service. The free functions read a campaign number and a status out of a request for the
 * handlers.
 */
#include "corvane/handler/marketing/marketing_gates.h"

#include "base/core/number.h"
#include "corvane/model/base_feature.h"

namespace loom::corvane::handler {
namespace {

using model::FeatureKey;

struct StatusRequest {
  std::string status;
};
JSON_FIELDS(StatusRequest, status);

}  // namespace

Result<std::string> MarketingGates::Engine(const Request& request, std::string_view named,
                                           std::string refusal) const {
  if (named.empty()) return AppError(kErrInvalidRequest, "project_id 不能为空");
  const uint64_t project = TRY(RequireSameProject(request, named));
  if (!flags_.IsSwitchedOn(request.context(), project, FeatureKey::kMarketingEngine)) {
    return AppError(kErrForbidden, std::move(refusal));
  }
  return VerifiedProjectID(request);
}

Result<void> MarketingGates::SocialMedia(const Request& request) const {
  const uint64_t project = TRY(RequireProjectNumber(request));
  if (flags_.IsSwitchedOn(request.context(), project, FeatureKey::kSocialMedia)) return {};
  return AppError(kErrForbidden, "社交媒体功能未启用，请在功能开关中开启 social_media");
}

Result<void> MarketingGates::Marketing(const Request& request) const {
  const uint64_t project = TRY(RequireProjectNumber(request));
  return flags_.RequireEnabled(request.context(), project, FeatureKey::kMarketing,
                               "营销自动化功能未启用，请在功能开关中开启 marketing");
}

Result<uint64_t> CampaignFilter(const Request& request) {
  // The default goes through the same parse, so text that is no number, such as "abc", is refused
  // rather than read as 0.
  if (const std::optional<uint64_t> id = ParseUint(request.QueryOr("campaign_id", "0"))) return *id;
  return AppError(kErrInvalidRequest, "campaign_id 格式无效");
}

Result<std::string> BindStatus(Request& request) {
  auto body = TRY(request.Bind<StatusRequest>(Required(&StatusRequest::status)));
  // Callers must not count on the raw body after this call; the status lives on in `body`, which
  // owns its text.
  request.ReleaseBody();
  return std::move(body.status);
}

}  // namespace loom::corvane::handler
