#include "base/json/text_list.h"

#include <string>

#include "base/json/json.h"
#include "testing/basics/assertions.h"

namespace loom::json {
namespace {

using test::ErrorText;

struct Asked {
  std::optional<EncodedTexts> ids;
  std::string name;
};
JSON_FIELDS(Asked, ids, name);

struct AskedAsTexts {
  std::optional<std::vector<std::string>> ids;
  std::string name;
};
JSON_FIELDS(AskedAsTexts, ids, name);

// Read from text and from a value, the list is kept as a vector of its texts would be encoded,
// and what it refuses it refuses in the same words.
TEST(EncodedTextsTest, KeepsWhatAVectorOfTextsWouldEncode) {
  std::vector<std::string_view> bodies = {
      R"({"ids": ["a", "b\u0063", "", "é\"\\\n", "\ud83d\ude00"], "name": "n"})",
      R"({"ids": [], "name": "n"})",
      R"({"ids": [""]})",
      R"({"ids": [null, "x"]})",
      R"({"ids": null})",
      R"({"name": "n"})",
      R"({"ids": ["x"], "ids": ["y", "z"]})",
      "{\"ids\": [\"\\ud800\", \"a\xff\"]}",  // repaired as the vector's texts are
      // Escapes, each written as a writer escapes what it stands for.
      R"({"ids": ["q\"b\\s\/c", "\b\f\n\r\t", "\u0041\u00e9\u4E2D\uFFFD\u007f"]})",
      R"({"ids": ["\u0001\u001F\u0008\u000a\u0022\u005c\u002F"]})",
      "{\"ids\": [ \"\xef\xbf\xbd\xe4\xb8\xad, ]\" ,\n\t\"b\" ]}",
  };
  // Long texts, written a part at a time: broken bytes, and a NUL that a broken byte far after
  // it takes out.
  const std::string long_texts = "{\"ids\": [\"" + std::string(200'000, '\xff') + "\", \"" +
                                 std::string(100'000, 'q') + "\\u0000" + std::string(100'000, 'r') +
                                 "\xff\", \"x\\u0000\"]}";
  bodies.push_back(long_texts);
  for (const std::string_view body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    const auto texts = Decode<AskedAsTexts>(body);
    ASSERT_TRUE(texts.has_value()) << ErrorText(texts);
    const auto from_text = Decode<Asked>(body);
    const auto from_value = Decode<Asked>(Json::ParseOrNull(body));
    for (const auto* asked : {&from_text, &from_value}) {
      ASSERT_TRUE(asked->has_value()) << ErrorText(*asked);
      EXPECT_EQ((*asked)->name, texts->name);
      ASSERT_EQ((*asked)->ids.has_value(), texts->ids.has_value());
      if (texts->ids) {
        EXPECT_EQ(EncodedTexts(*(*asked)->ids).Take(), EncodeTexts(*texts->ids));
      }
    }
  }
  for (const std::string_view body : {R"({"ids": "a"})", R"({"ids": [1]})", R"({"ids": {}})",
                                      R"({"ids": [["a"]]})", R"({"ids": [)"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(ErrorText(Decode<Asked>(body)), ErrorText(Decode<AskedAsTexts>(body)));
    EXPECT_FALSE(Decode<Asked>(body).has_value());
  }
  EXPECT_EQ(EncodedTexts().Take(), "[]");
  EXPECT_FALSE(EncodedTexts().held_null());
  const auto asked = Decode<Asked>(R"({"ids": ["a", "b"]})");
  EXPECT_EQ(Json(*asked).Encode(), R"({"ids":["a","b"],"name":""})");
}

// A null item is told apart from an empty text, though both are kept as an empty text, and a list
// read again forgets the null of the one before.
TEST(EncodedTextsTest, TellsANullItem) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {R"({"ids": ["", "a"]})", false},
      {R"({"ids": [null]})", true},
      {R"({"ids": ["a", null, ""]})", true},
      {R"({"ids": ["a", null]})", true},
      {R"({"ids": [null], "ids": ["b"]})", false},
      {R"({"ids": null})", false},
  };
  for (const auto& [body, held_null] : cases) {
    SCOPED_TRACE(body);
    for (const auto& asked : {Decode<Asked>(body), Decode<Asked>(Json::ParseOrNull(body))}) {
      ASSERT_TRUE(asked.has_value()) << ErrorText(asked);
      EXPECT_EQ(asked->ids && asked->ids->held_null(), held_null);
    }
  }
}

}  // namespace
}  // namespace loom::json
