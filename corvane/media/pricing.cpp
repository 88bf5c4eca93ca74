/*
 * Turns a size or resolution into a price tier, looks the tier up in a price table and multiplies
 * by the units to get a cost. One list ties each media type to its own table in the config, so
 * lookup, validation and merging all walk the same tables. PriceList keeps the configured defaults
 * fixed and loads the stored override whenever effective prices are asked for. An unknown type or
 * tier gives 0 instead of an error, and TaskBook treats that as unpriced.
 */
#include "corvane/media/pricing.h"

#include <algorithm>
#include <array>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/model/media_task.h"

namespace loom::corvane::media {
namespace {

struct Kind {
  std::string_view name;
  config::PriceTable MediaPricingConfig::* prices;
};

// A type left out here would be priced at 0 by UnitPrice and skipped by validation and merging.
constexpr std::array<Kind, 3> kKinds{{{model::MediaType::kImage, &MediaPricingConfig::image},
                                      {model::MediaType::kVideo, &MediaPricingConfig::video},
                                      {model::MediaType::kMusic, &MediaPricingConfig::music}}};

// 0 for a size that cannot be read.
int64_t LargerSide(std::string_view size) {
  // Lowering the text lets "X" separate the sides too; without an "x" the separator is "*". " 100
  // X 3072" splits into 100 and 3072 and gives 3072.
  const std::string text = ToLower(size);
  const auto sides = SplitOnce(text, text.contains('x') ? "x" : "*");
  if (!sides) return 0;
  const int64_t width = ParseInt(Trim(sides->first)).value_or(0);
  const int64_t height = ParseInt(Trim(sides->second)).value_or(0);
  // One bad side spoils the whole size: "0x4096" gives 0, not 4096.
  return width > 0 && height > 0 ? std::max(width, height) : 0;
}

// Zero passes here; UpdatePricing drops it before saving.
Result<void> ValidatePricing(const MediaPricingConfig& table) {
  for (const Kind& kind : kKinds) {
    for (const auto& [tier, price] : table.*kind.prices) {
      if (price >= 0) continue;
      return AppErrorf(kErrValidation, "媒体价目不能为负：{}.{} = {}", kind.name, tier,
                       FormatFloat(price));
    }
  }
  return {};
}

}  // namespace

std::string ImageTier(std::string_view size) {
  const int64_t side = LargerSide(size);
  // Both bounds belong to the lower tier: 1536 is "1K" and 3072 is "2K". An unreadable size
  // arrives as 0 and so gets "1K".
  if (side > 3072) return "4K";
  return side > 1536 ? "2K" : "1K";
}

std::string VideoTier(std::string_view resolution, int64_t seconds) {
  const std::string name = FirstNonEmpty({ToLower(Trim(resolution)), "720p"});
  if (!IsOneOf(name, {"480p", "720p"})) return "";
  return name + (seconds <= 5 ? "_le5" : "_gt5");
}

double UnitPrice(const MediaPricingConfig& table, std::string_view task_type,
                 std::string_view tier) {
  const auto* kind = std::ranges::find(kKinds, task_type, &Kind::name);
  if (tier.empty() || kind == kKinds.end()) return 0;
  const config::PriceTable& prices = table.*kind->prices;
  // An exact key wins; the scan for one that differs in case runs when there is none.
  auto entry = prices.find(std::string(tier));
  if (entry == prices.end()) {
    entry = std::ranges::find_if(prices,
                                 [&](const auto& price) { return EqualFold(price.first, tier); });
  }
  return entry == prices.end() ? 0 : entry->second;
}

// Fewer than one unit is charged as one: 0.5 for 0 units costs 0.5, and 0.2 for 3 units costs 0.6.
double ComputeMediaCost(double unit_price, int64_t units) {
  return unit_price > 0 ? RoundTo(unit_price * static_cast<double>(std::max<int64_t>(units, 1)), 6)
                        : 0;
}

MediaPricingConfig MergePricing(const MediaPricingConfig& defaults,
                                const MediaPricingConfig& changes) {
  // Both sides are normalized alike before their tiers are matched against each other.
  MediaPricingConfig merged = config::NormalizeMediaPricing(defaults);
  const MediaPricingConfig normalized = config::NormalizeMediaPricing(changes);
  for (const Kind& kind : kKinds) {
    for (const auto& [tier, price] : normalized.*kind.prices) {
      if (price > 0) (merged.*kind.prices)[tier] = price;
    }
  }
  return merged;
}

// An entirely empty configuration selects the built-in prices; one with even a single tier is used
// as it stands.
PriceList::PriceList(const db::Database& db, const MediaPricingConfig& configured)
    : defaults_(configured == MediaPricingConfig{} ? config::DefaultMediaPricing() : configured),
      store_(db),
      authorizer_(db) {}

MediaPricingConfig PriceList::EffectivePricing(const Context& ctx) const {
  const auto stored = store_.Load(ctx);
  log::WarnIfFailed(stored, "media: load pricing override failed, fallback to config defaults");
  return stored && *stored ? MergePricing(defaults_, **stored) : defaults_;
}

Result<MediaPricingConfig> PriceList::UpdatePricing(const Context& ctx, std::string_view project_id,
                                                    std::string_view operator_name,
                                                    MediaPricingConfig changes) const {
  TRY_OR(authorizer_.Authorize(ctx, project_id, operator_name),
         AppErrorf(kErrForbidden, "价目写入被拒绝：{}", error));
  TRY(ValidatePricing(changes));
  // Since the save replaces the whole override, a tier sent as zero goes back to its default
  // price.
  for (const Kind& kind : kKinds) {
    std::erase_if(changes.*kind.prices, [](const auto& price) { return price.second == 0; });
  }
  TRY(store_.Save(ctx, changes), "保存价目失败");
  return MergePricing(defaults_, changes);
}

}  // namespace loom::corvane::media
