/*
 * Checks tier choice at its boundaries and lookups in a merged price table, without a database.
 */
#include "corvane/media/pricing.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::media {
namespace {

TEST(MediaPricing, Tiers) {
  // 1536 and 1537 lie on either side of the "1K" bound; unreadable sizes fall back to "1K".
  const std::pair<std::string_view, std::string_view> sizes[] = {
      {"1536x1536", "1K"}, {"1537*10", "2K"}, {" 100 X 3072", "2K"},
      {"4096x2160", "4K"}, {"0x4096", "1K"},  {"abc", "1K"},
      {"", "1K"}};
  for (const auto& [size, tier] : sizes) EXPECT_EQ(ImageTier(size), tier) << size;

  EXPECT_EQ(VideoTier(" 480P ", 3), "480p_le5");
  EXPECT_EQ(VideoTier("", 0), "720p_le5");
  EXPECT_EQ(VideoTier("720p", 6), "720p_gt5");
  EXPECT_EQ(VideoTier("1080p", 5), "");
}

TEST(MediaPricing, AnOverrideReplacesPricesButCannotMakeThemFree) {
  const MediaPricingConfig table =
      MergePricing(config::DefaultMediaPricing(), {.image = {{"1K", 0}, {" 2k", 0.5}, {"8k", 1}}});
  // The override's zero is ignored, so the default 0.2 survives.
  EXPECT_EQ(UnitPrice(table, "image", "1K"), 0.2);
  EXPECT_EQ(UnitPrice(table, "image", "2k"), 0.5);
  EXPECT_EQ(UnitPrice(table, "image", "8K"), 1);
  // Task types must match in case, unlike tiers.
  EXPECT_EQ(UnitPrice(table, "Image", "1K"), 0);
}

}  // namespace
}  // namespace loom::corvane::media
