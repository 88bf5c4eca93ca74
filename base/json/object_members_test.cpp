/*
 * Runs texts through ObjectMembers and compares the keys as read and the values as written, in
 * order, with expected lists, then tries UnescapedText on plain strings and on values that it
 * gives none for.
 */
#include "base/json/object_members.h"

#include <string>
#include <utility>
#include <vector>

#include "testing/basics/assertions.h"

namespace loom::json {
namespace {

using Read = std::vector<std::pair<std::string, std::string>>;

Read Members(std::string_view text) {
  Read read;
  for (ObjectMembers members(text); const auto member = members.Next();) {
    // Text is cut by begin and end while value is a view of its own, so these two checks tie the
    // offsets to the views.
    EXPECT_EQ(member->Text(text).substr(0, 1), "\"");
    EXPECT_TRUE(member->Text(text).ends_with(member->value));
    read.emplace_back(member->Key(), std::string(member->value));
  }
  return read;
}

// Compact or spaced as the database writes it, a member's value is found whole however it nests,
// with brackets, quotes and backslashes inside its strings.
TEST(ObjectMembersTest, ReadsEachMemberWhole) {
  // The last two cases are valid JSON but not objects, and must give no members.
  const std::vector<std::pair<std::string, Read>> cases = {
      {R"({})", {}},
      {R"( { } )", {}},
      {R"({"a":1,"b":-2.5e3,"c":true,"d":null})",
       {{"a", "1"}, {"b", "-2.5e3"}, {"c", "true"}, {"d", "null"}}},
      {R"({"a": "x\"}", "b\\": [1, {"c": "]"}], "\u0041\n": {"d": {}}})",
       {{"a", R"("x\"}")"}, {"b\\", R"([1, {"c": "]"}])"}, {"A\n", R"({"d": {}})"}}},
      {"{\n  \"to\\u0000ken\" : \"s\"\n}", {{std::string("to\0ken", 6), R"("s")"}}},
      {R"([1, 2])", {}},
      {R"("{\"a\": 1}")", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Members(text), expected) << text;
  }
}

TEST(ObjectMembersTest, GivesTheTextOfAStringWithoutEscapes) {
  EXPECT_EQ(UnescapedText(R"("a b")"), "a b");
  EXPECT_EQ(UnescapedText(R"("")"), "");
  // The last value is a lone quote, too short to be a string.
  for (const std::string_view value : {R"("a\nb")", "1", "null", R"(["a"])", R"(")"}) {
    EXPECT_EQ(UnescapedText(value), std::nullopt) << value;
  }
}

}  // namespace
}  // namespace loom::json
