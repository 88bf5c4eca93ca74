#include "base/json/encoded_object.h"

#include <string>

#include "base/json/json.h"
#include "testing/basics/assertions.h"

namespace loom::json {
namespace {

using test::ErrorText;
using namespace std::string_literals;

struct Kept {
  std::string name;
  EncodedObject body;
  std::optional<EncodedObject> extra;
};
JSON_FIELDS(Kept, name, body, extra);

struct KeptAsMap {
  std::string name;
  JsonMap body;
  std::optional<JsonMap> extra;
};
JSON_FIELDS(KeptAsMap, name, body, extra);

std::string Encoded(JsonMap map) { return TakeObject(std::move(map)).Encode(); }

// Read from text and from a value, the object is kept as a map of it would be encoded: keys in
// byte order, the later of two equal ones holding, nested objects merged, texts repaired and
// escaped as the writer escapes them; and what it refuses it refuses in the same words.
TEST(EncodedObjectTest, KeepsWhatAMapWouldEncode) {
  std::vector<std::string> bodies = {
      R"({"name": "n", "body": {"a": 1, "b": [true, null, -0.50e+3], "c": {"z": 1, "y": "\u0041"}}})",
      R"({"body": {"b": 1, "a": 2}})",                      // out of order
      R"({"body": {"a": 1, "a": {"x": 2}}})",               // repeated
      R"({"body": {"a": {"x": 1, "y": 2, "x": 3}}})",       // repeated inside
      R"({"body": {"a": [{"x": 1}, {"x": 2}], "b": {}}})",  // alike in different objects
      R"({"body": {"\u00e9": "é", "e": "\"\\\/\b\f\n\r\t\u0001\u001f"}})",
      R"({"body": {"k": "\ud83d\ude00 \ud800 x"}})",                  // a pair, and a lone half
      "{\"body\": {\"k\": \"a\\u0000b\", \"l\": \"a\\u0000\xff\"}}",  // NULs kept, and not
      "{\"body\": {\"\xff\": \"\xe6\x96 \xc0\xaf\", \"\xfe\": [\"\xf0\x9f\x98\"]}}",
      R"({"body": {}, "extra": {"q": [[], [[]], {}]}})",
      R"({"body": null, "extra": null})",
      R"({"name": "only"})",
      R"({"body": {"x": 1}, "body": {"y": 2}})",
      R"({"body": {"b\"": 1, "b": [2, {"c": "}"}], "\u0041": 3, "a": 4, "b": "5,"}})",
      R"({"body": {"b": {"x": 1, "x": 2}, "a": 1}})",  // out of order, and repeated inside
      R"({"body": {"b": {"x": 1}, "a": [1, {"x": 2}], "a": {}}})",
      // Repeated inside at several depths, in lists, in the value that holds and in those that
      // are let go, keys alike once read, and outermost keys out of order and repeated beside.
      R"({"body": {"b": [1, {"x": 1, "x": [2, {"y": 1, "y": 2}]}, [], {"z": {}}],)"
      R"( "a": {"q": 1, "\u0071": 2, "r": {"s": 1, "s": "2"}, "q": [3]}}})",
      R"({"body": {"a": {"k": {"x": 1, "x": 2}, "k": 5}, "a": {"k": {"x": 3, "x": {"x": 4}}}}})",
      "{\"body\": {\"z\": {\"a\": 1, \"a\": 2}, \"b\": [{\"c\": 1, \"c\\u0000\": 2, \"c\": 3}],"
      " \"z\": {\"a\": 1}}}",
  };
  std::string many = R"({"body": {)";
  for (int member = 3000; member > 0; --member) {
    many += fmt::format(R"("k{}": {}, )", member % 1000, member % 2 == 0 ? "[1]" : "\"v\"");
  }
  bodies.push_back(many + R"("k": null}})");
  // Inside, repeated far apart, and not repeated but out of order.
  std::string inside = R"({"body": {"b": {)";
  for (int member = 3000; member > 0; --member) inside += fmt::format(R"("k{}": 1, )", member);
  bodies.push_back(inside + R"("k3000": 2}, "a": 1}})");
  bodies.push_back(inside + R"("k": 2}, "a": 1}})");
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 120));
    const auto map = Decode<KeptAsMap>(body);
    ASSERT_TRUE(map.has_value()) << ErrorText(map);
    const auto from_text = Decode<Kept>(body);
    const auto from_value = Decode<Kept>(Json::ParseOrNull(body));
    for (const auto* kept : {&from_text, &from_value}) {
      ASSERT_TRUE(kept->has_value()) << ErrorText(*kept);
      EXPECT_EQ((*kept)->name, map->name);
      EXPECT_EQ(EncodedObject((*kept)->body).Take(), Encoded(map->body));
      ASSERT_EQ((*kept)->extra.has_value(), map->extra.has_value());
      if (map->extra) {
        EXPECT_EQ(EncodedObject(*(*kept)->extra).Take(), Encoded(*map->extra));
      }
    }
  }
  for (const std::string_view body :
       {R"({"body": "a"})", R"({"body": 1})", R"({"body": true})", R"({"body": [1]})",
        R"({"body": {"a": 1)", R"({"body": {"a": [}})", R"({"body": 2, "name": 3})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(Decode<Kept>(body).has_value());
    EXPECT_EQ(ErrorText(Decode<Kept>(body)), ErrorText(Decode<KeptAsMap>(body)));
    Kept kept;
    KeptAsMap map;
    const auto kept_problem = TryDecode(body, kept);
    const auto map_problem = TryDecode(body, map);
    ASSERT_TRUE(kept_problem && map_problem);
    EXPECT_EQ(kept_problem->expected, map_problem->expected);
    EXPECT_EQ(kept_problem->path, map_problem->path);
  }
  EXPECT_EQ(EncodedObject().Take(), "{}");
  const auto kept = Decode<Kept>(R"({"body": {"b": 1, "a": "x"}})");
  EXPECT_EQ(Json(*kept).Encode(), R"({"name":"","body":{"a":"x","b":1},"extra":null})");
}

// The values that a body holds are counted inside the object as elsewhere.
TEST(EncodedObjectTest, CountsTheValuesInside) {
  Kept kept;
  const auto problem = DecodeText(R"({"body": {"a": [1, 2, 3]}})", kCodec<Kept>, &kept, 5);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->kind, Problem::Kind::kTooManyValues);
  EXPECT_FALSE(DecodeText(R"({"body": {"a": [1, 2, 3]}})", kCodec<Kept>, &kept, 6).has_value());
  EXPECT_EQ(UsableValues(kCodec<Kept>), SIZE_MAX);
}

}  // namespace
}  // namespace loom::json
