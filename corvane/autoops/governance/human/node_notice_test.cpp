/*
 * Checks the notice text part by part: the order of its parts, the label and SLA format, and the
 * exact length at which a description is cut.
 */
#include "corvane/autoops/governance/human/node_notice.h"

#include <gmock/gmock.h>

#include "base/core/text.h"

namespace loom::corvane::autoops {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Splitting on the separator gives one entry per part as long as the description holds no " | ".
// The description is then entry 4.
std::vector<std::string> PartsOf(std::string_view description) {
  const model::HumanTaskNode node{.id = 4,
                                  .desc = std::string(description),
                                  .autonomy_level = "L3",
                                  .channel = "red",
                                  .raci = R"({"_node_type":"compliance"})",
                                  .sla = 3600};
  return Split(BuildNotifyContent(node), " | ");
}

TEST(BuildNotifyContentTest, CarriesTheDescriptionCutToItsFirstTwoThousandCharacters) {
  EXPECT_THAT(PartsOf("核对合同"),
              ElementsAre("节点ID: 4", "类型: 合规", "级别: L3", "通道: red", "说明: 核对合同",
                          "SLA: 1h0m", "请在管理面板中处理此事项。"));

  // Characters, not bytes: a cut never splits one.
  std::string long_description;
  // 1999 characters of three bytes each, so one more "a" reaches the limit exactly and is kept,
  // while the "b" after it is the first to go.
  for (int i = 0; i < 1999; ++i) long_description += "审";
  EXPECT_EQ(PartsOf(long_description + "a")[4], "说明: " + long_description + "a");
  const auto cut = PartsOf(long_description + "ab" + std::string(1'000'000, 'x'));
  EXPECT_EQ(cut[4], "说明: " + long_description + "a");
  EXPECT_THAT(cut.back(), EndsWith("请在管理面板中处理此事项。"));
}

}  // namespace
}  // namespace loom::corvane::autoops
