/*
 * Checks which column values Scan() accepts for the two list types and what the list holds
 * afterwards. The cells are built from plain text, so no database is involved.
 */
#include "corvane/model/text_list.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::model {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::StartsWith;

TEST(EventAgentListTest, BlankValuesReadAsEmpty) {
  for (const db::Cell cell : {db::Cell(), db::Cell(""), db::Cell(R"( "" )"), db::Cell("null")}) {
    // The list starts with an entry, so a Scan() that succeeded without clearing it would be
    // noticed.
    EventAgentList list{{"stale"}};
    ASSERT_OK(list.Scan(cell));
    EXPECT_THAT(list.items, IsEmpty());
  }
}

TEST(EventAgentListTest, OtherValuesAreRefusedAndLeaveTheListAlone) {
  const std::string not_an_array = "EventAgentList: 列值不是 JSON 字符串数组";
  // The first three values do not start with a bracket and are quoted in the error: 120 bytes fit
  // whole, while 200 are cut to 120 and marked with an ellipsis. The last one passes that check
  // and fails in decoding.
  const struct {
    std::string stored;
    std::string error;
  } cases[] = {
      {R"( {"a": 1} )", not_an_array + R"(（{"a": 1}）)"},
      {std::string(120, 'x'), not_an_array + "（" + std::string(120, 'x') + "）"},
      {std::string(200, 'x'), not_an_array + "（" + std::string(120, 'x') + "…）"},
      {R"(["a", 1])", "EventAgentList: 解析 JSON 字符串数组失败: "},
  };
  for (const auto& [stored, error] : cases) {
    EventAgentList list{{"kept"}};
    const Result<void> scanned = list.Scan(stored);
    ASSERT_FALSE(scanned) << stored;
    // Only the start is compared, since the decoder's own message follows the prefix in the last
    // case.
    EXPECT_THAT(scanned.error().text(), StartsWith(error));
    EXPECT_THAT(list.items, ElementsAre("kept"));
  }
}

TEST(JSONStringArrayTest, BlankValuesReadAsEmptyAndOtherScalarsAreRefused) {
  for (const db::Cell cell : {db::Cell(), db::Cell("")}) {
    JSONStringArray list;
    ASSERT_OK(list.Scan(cell));
    EXPECT_THAT(list.items, Optional(IsEmpty()));
  }
  // A number is valid JSON but not a list.
  EXPECT_FALSE(JSONStringArray().Scan("7"));
}

}  // namespace
}  // namespace loom::corvane::model
