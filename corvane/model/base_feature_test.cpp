#include "corvane/model/base_feature.h"

#include <vector>

namespace loom::corvane::model {
namespace {

TEST(BaseFeatureTest, AllAreOnByDefaultAndOnlyTheSafeguardsAreMandatory) {
  std::vector<std::string_view> mandatory;
  for (const BaseFeature& feature : BaseFeatures()) {
    EXPECT_EQ(FeatureMeta(feature.key), &feature);
    EXPECT_TRUE(DefaultFeatureEnabled(feature.key));
    if (IsMandatoryFeature(feature.key)) mandatory.push_back(feature.key);
  }
  EXPECT_THAT(mandatory, testing::ElementsAre("trust_model", "resource_governor"));
}

TEST(BaseFeatureTest, AnUnknownFeatureIsOff) {
  EXPECT_EQ(FeatureMeta("Deploy"), nullptr);
  EXPECT_FALSE(DefaultFeatureEnabled("Deploy"));
  EXPECT_FALSE(IsMandatoryFeature("Deploy"));
}

}  // namespace
}  // namespace loom::corvane::model
