/*
 * Keeps the media price list as JSON in a single settings row, and checks who may change it. Save
 * does not call the authorizer itself, so the caller has to do so first.
 */
#include "corvane/repository/media_price.h"

#include "base/core/text.h"
#include "base/json/json.h"
#include "corvane/model/local_setting.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::repository {
namespace {

using config::MediaPricingConfig;
using model::LocalSetting;

constexpr auto kPricingKey = "media_pricing";
constexpr std::string_view kMachineOperator = "system";

Result<std::optional<LocalSetting>> FindSetting(const Context& ctx, const db::Database& db) {
  return db.From<LocalSetting>(ctx).Where("project_id = 0 AND key = ?", kPricingKey).FirstOrNone();
}

}  // namespace

Result<std::optional<MediaPricingConfig>> MediaPriceRepository::Load(const Context& ctx) const {
  const auto setting = TRY(FindSetting(ctx, db_));
  // A blank value counts as no list, but text that cannot be decoded is an error.
  if (!setting || IsBlank(setting->value)) return std::optional<MediaPricingConfig>();
  return std::optional(TRY(json::Decode<MediaPricingConfig>(setting->value), "解析媒体价目失败"));
}

Result<void> MediaPriceRepository::Save(const Context& ctx,
                                        const MediaPricingConfig& prices) const {
  // An existing row is loaded and changed, so its other columns survive.
  auto setting = TRY(FindSetting(ctx, db_)).value_or(LocalSetting{.key = kPricingKey});
  setting.value = json::Encode(prices);
  return db_.Save(ctx, setting);
}

Result<void> MediaPricingAuthorizer::Authorize(const Context& ctx, std::string_view project_id,
                                               std::string_view operator_id) const {
  const std::string actor = Trim(operator_id);
  if (actor.empty()) return Errorf("缺少操作者身份");
  if (actor == kMachineOperator) return {};
  // A failed lookup of the owner ends in the refusal below, not in an error of its own.
  const auto owner = projectowner::ResolveRaw(ctx, db_, project_id);
  // A leading "u" is ignored on both sides, so "u42" matches "42".
  if (owner && TrimPrefix(*owner, "u") == TrimPrefix(actor, "u")) return {};
  return Errorf("仅项目负责人或平台管理员可修改媒体价目");
}

}  // namespace loom::corvane::repository
