/*
 * Checks typed decoding and encoding through small structs whose JSON_FIELDS lines declare what is
 * read and written. Many tests decode a literal and encode the result again, so that one string
 * comparison covers a whole struct. Others run the same input down two routes, as streamed text
 * and as a parsed tree, or as a copy and as a moved value, and require equal results. The structs
 * are shared between tests, so a changed default or field list can alter expected strings and
 * value counts elsewhere.
 */
#include "base/core/utf8.h"
#include "base/json/json.h"
#include "testing/basics/assertions.h"

namespace loom::json {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Audit {
  uint64_t id = 0;
  std::string title;
};
JSON_FIELDS(Audit, id, title);

struct Paging {
  int page = 1;
};
JSON_FIELDS(Paging, page);

// The field list departs from the members on purpose: headline takes the key title from the base,
// operator_ loses its underscore, secret is not listed, and paging has its fields laid into the
// outer object.
struct Task : Audit {
  std::string headline;
  std::string operator_;
  std::string secret;
  std::string note;
  int max_tokens = 0;
  std::vector<Task> children;
  std::optional<bool> done;
  Paging paging;
};
JSON_FIELDS(Task, JSON_BASE(Audit), JSON_KEY(headline, "title"), operator_,
            OMIT_EMPTY(note, JSON_KEY(max_tokens, "maxTokens"), children, done),
            JSON_INLINE(paging));

// The base's title gives way to headline, and secret stays out although it is set. The empty
// operator is still written because it is outside OMIT_EMPTY, while the empty note, maxTokens,
// children and done are left out.
TEST(FieldsTest, ShapeTheEncodedForm) {
  Task task{{.id = 7, .title = "shadowed"}};
  task.headline = "h";
  task.secret = "s";
  EXPECT_EQ(Encode(task), R"({"id":7,"title":"h","operator":"","page":1})");

  // An optional that holds false is not empty, so done is written. The child shows the same
  // omissions one level down.
  constexpr std::string_view kFull =
      R"({"id":1,"title":"t","operator":"u1","note":"n","maxTokens":5,)"
      R"("children":[{"id":2,"title":"","operator":"","page":1}],"done":false,"page":3})";
  EXPECT_EQ(Encode(MUST(Decode<Task>(kFull))), kFull);
  EXPECT_EQ(MUST(Decode<Task>(R"({"secret":"s","unknown":[{}]})")).secret, "");
}

// The lookup goes by the member's address within the object. It gives the C++ name, max_tokens,
// where the key is maxTokens.
TEST(FieldsTest, AreFoundByTheirMember) {
  const Task task;
  EXPECT_EQ(SchemaOf<Task>().FindMember(&task, &task.max_tokens)->name, "max_tokens");
  EXPECT_EQ(SchemaOf<Task>().FindMember(&task, &task.secret), nullptr);
}

// TEN(xa) gives xa0 to xa9, and SIXTY(x) gives xa0 to xf9, so Wide has 120 members and yf9 is the
// last.
#define TEN(p) p##0, p##1, p##2, p##3, p##4, p##5, p##6, p##7, p##8, p##9
#define SIXTY(p) TEN(p##a), TEN(p##b), TEN(p##c), TEN(p##d), TEN(p##e), TEN(p##f)
struct Wide {
  int SIXTY(x), SIXTY(y);
};
JSON_FIELDS(Wide, SIXTY(x), OMIT_EMPTY(SIXTY(y)));

TEST(FieldsTest, TakeVeryWideStructs) {
  const Json encoded = MUST(Decode<Wide>(R"({"yf9":9})"));
  // The 60 x members are written even at zero. Of the y members only yf9 is not empty, which makes
  // 61.
  EXPECT_EQ(encoded.size(), 61u);
  EXPECT_EQ(encoded["yf9"], 9);
}

// The name and ids start out filled, so a test can tell a member left alone from one that was
// emptied.
struct Patch {
  std::string name = "kept";
  std::optional<std::string> note;
  std::optional<std::optional<int>> parent;
  std::vector<int> ids = {1};
};
JSON_FIELDS(Patch, name, note, parent, ids);

TEST(DecodeTest, TellsWhichMemberWasReadWithReplacedBytes) {
  const std::string document =
      "{\"a\":{\"b\":[1,\"\xff\"],\"c\":{}},\"p\":\"x\uFFFD\",\"q\":\"\\ud800\",\"r\":2}";
  // The bad byte counts for a though it lies deeper, inside b. A U+FFFD already present in p is
  // sound text and no repair, the lone surrogate in q is one, and b is no member of the outer
  // object.
  const std::pair<std::string_view, bool> cases[] = {{"a", true},  {"p", false}, {"q", true},
                                                     {"r", false}, {"b", false}, {"none", false}};
  for (const auto& [key, repaired] : cases) {
    EXPECT_EQ(json::MemberRepairsText(document, key), repaired) << key;
  }
  EXPECT_FALSE(json::MemberRepairsText("{\"p\":\"x\uFFFD\"}", "p"));
  EXPECT_FALSE(json::MemberRepairsText("[\"\xff\"]", "p"));
}

TEST(DecodeTest, TellsAbsentFromNullFromEmpty) {
  const auto absent = MUST(Decode<Patch>("{}"));
  EXPECT_FALSE(absent.note || absent.parent);
  EXPECT_THAT(absent.ids, ElementsAre(1));

  const auto null = MUST(Decode<Patch>(R"({"name":null,"note":null,"parent":null,"ids":null})"));
  EXPECT_EQ(null.name, "kept");
  EXPECT_FALSE(null.note);
  // The outer optional is set and the inner one is empty, which is how a null parent differs from
  // an absent one.
  EXPECT_TRUE(null.parent && !*null.parent);
  EXPECT_THAT(null.ids, IsEmpty());

  EXPECT_EQ(Encode(MUST(Decode<Patch>(R"({"name":"","note":"","parent":0,"ids":[2]})"))),
            R"({"name":"","note":"","parent":0,"ids":[2]})");
}

// Held as half of what is written, so 4 in the text is a half of 2. An odd number is refused with
// an Error, which the decoder reports as kBadValue.
struct Even {
  int64_t half = 0;

  Json ToJson() const { return half * 2; }
  static Result<Even> FromJson(const Json& source) {
    if (source.Int(1) % 2 != 0) return Error("odd");
    return Even{source.Int() / 2};
  }
};

struct Typed {
  int32_t count = 0;
  uint64_t id = 0;
  double budget = 0;
  std::string text;
  std::optional<Time> at;
  Duration wait{};
  Even even;
  JsonMap overrides;
  std::vector<Paging> pages;
};
JSON_FIELDS(Typed, count, id, budget, text, at, wait, even, overrides, pages);

// The time is eight hours ahead of UTC, so 08:00:01.5 is 1500 ms after the epoch, and a wait of
// 2000 is in nanoseconds. The overrides keep 1.50 and a number too long for 64 bits as they were
// spelled, but come out in key order.
TEST(DecodeTest, ReadsEveryType) {
  const auto typed = MUST(Decode<Typed>(
      R"({"id":18446744073709551615,"budget":2,"at":"1970-01-01T08:00:01.5+08:00","wait":2000,)"
      R"("even":4,"overrides":{"z":1.50,"a":12345678901234567890123}})"));
  EXPECT_EQ(typed.id, UINT64_MAX);
  EXPECT_EQ(typed.budget, 2.0);
  EXPECT_EQ(typed.at, Time::FromUnixMilli(1500));
  EXPECT_EQ(typed.wait, 2us);
  EXPECT_EQ(typed.even.half, 2);
  EXPECT_EQ(Encode(typed.overrides), R"({"a":12345678901234567890123,"z":1.50})");
  // Goes through a Json value instead of text, so the tree walk has to read back the same members.
  EXPECT_EQ(Encode(MUST(Decode<Typed>(Json(typed)))), Encode(typed));
}

TEST(DecodeTest, DescribesTheProblem) {
  using enum Problem::Kind;
  // The numbers sit just outside what the members hold: 2147483648 is one more than an int32_t
  // takes, and 1e400 is beyond a double. The path for pages has no index, and a failure of the
  // whole document has an empty path.
  const struct {
    std::string_view text;
    Problem::Kind kind;
    std::vector<std::string> path;
    Shape expected;
  } cases[] = {
      {"", kSyntax, {}, Shape::kAny},
      {"[]", kWrongType, {}, Shape::kStruct},
      {R"({"budget":"1"})", kWrongType, {"budget"}, Shape::kFloat},
      {R"({"budget":1e400})", kWrongType, {"budget"}, Shape::kFloat},
      {R"({"count":1.5})", kWrongType, {"count"}, Shape::kInteger},
      {R"({"count":2147483648})", kWrongType, {"count"}, Shape::kInteger},
      {R"({"id":-1})", kWrongType, {"id"}, Shape::kInteger},
      {R"({"text":1})", kWrongType, {"text"}, Shape::kString},
      {R"({"overrides":[]})", kWrongType, {"overrides"}, Shape::kMap},
      {R"({"pages":[{},{"page":true}]})", kWrongType, {"pages", "page"}, Shape::kInteger},
      {R"({"at":"yesterday"})", kBadValue, {"at"}, Shape::kTime},
      {R"({"even":3})", kBadValue, {"even"}, Shape::kCustom},
  };
  for (const auto& [text, kind, path, expected] : cases) {
    SCOPED_TRACE(text);
    Typed typed;
    const auto problem = TryDecode(text, typed);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, kind);
    EXPECT_EQ(problem->path, path);
    EXPECT_EQ(problem->expected, expected);
  }
}

// Both count and id are wrong, and the first is the one reported, while text after them is still
// filled. DecodeOr drops the partly filled value, so its text is empty.
TEST(DecodeTest, ReportsTheFirstProblemAndFillsTheRest) {
  constexpr std::string_view kText = R"({"count":"x","id":true,"text":"kept"})";
  Typed typed;
  EXPECT_EQ(ErrorText(DecodeInto(kText, typed)),
            "cannot unmarshal string into field count of type integer");
  EXPECT_EQ(typed.text, "kept");
  EXPECT_EQ(DecodeOr<Typed>(kText).text, "");
}

struct Envelope {
  RawJson payload;
  std::vector<RawJson> parts;
};
JSON_FIELDS(Envelope, OMIT_EMPTY(payload, parts));

TEST(RawJsonTest, TravelsByteForByte) {
  // The first payload, 0, is replaced by the later one. The escaped quote in a key and the
  // brackets inside strings must not be taken for structure. Spacing within a raw value stays, and
  // spacing around it goes.
  const auto envelope = MUST(Decode<Envelope>(
      R"({"payload":0, "x\":" : [{"y":"]"}], "payload" : { "page" : 2, "\u0041":"}\\" },)"
      R"( "parts":[ 1.0 ,null,"a\/b",[ ]]})"));
  EXPECT_EQ(Encode(envelope),
            R"({"payload":{ "page" : 2, "\u0041":"}\\" },"parts":[1.0,null,"a\/b",[ ]]})");
  EXPECT_EQ(MUST(Decode<Paging>(envelope.payload)).page, 2);
  // Here the payload is a value inside a tree and not a RawJson, and it has to decode to the same
  // page.
  EXPECT_EQ(MUST(Decode<Paging>(Json(envelope)["payload"])).page, 2);
  EXPECT_EQ(Encode(Envelope()), "{}");
  EXPECT_FALSE(RawJson::FromText("{"));
}

// A text adopted is the text read from it, as it is or repaired, and moves into a value whole.
TEST(RawJsonTest, AdoptsATextAsFromTextReadsIt) {
  // Covers odd spacing, an empty text, a byte that needs repair and an escaped NUL.
  for (const std::string_view text : {R"([ "a" , 1 ])", "", "[\"\xff\"]", R"({"k":"\u0000"})"}) {
    SCOPED_TRACE(text);
    RawJson adopted = MUST(RawJson::Adopt(std::string(text)));
    EXPECT_EQ(adopted, MUST(RawJson::FromText(text)));
    // Copied before the move below, which empties adopted.
    const Json copied(adopted);
    EXPECT_EQ(Json(std::move(adopted)).Encode(), copied.Encode());
    EXPECT_TRUE(adopted.empty());  // NOLINT(bugprone-use-after-move): left empty, as promised
  }
  EXPECT_FALSE(RawJson::Adopt("[1,"));
}

// A text cut short inside a raw member, or inside a string of it, is refused as malformed: the
// member's bytes are not looked for past the end of the text.
TEST(RawJsonTest, RefusesATextCutShortInsideIt) {
  // The last text ends on a backslash, so a scan that skips the escaped character would step past
  // the end.
  for (const std::string_view text : {R"({"payload": {"a": [1, {"b")", R"({"payload": {"a": "x")",
                                      R"({"parts": [[)", R"({"payload": "a\)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Decode<Envelope>(text).has_value());
  }
}

struct Kept {
  std::string name;
  Json config;
  JsonMap definition;
};
JSON_FIELDS(Kept, name, config, definition);

struct Holder {
  Kept kept;
};
JSON_FIELDS(Holder, kept);

// JSON text held as it stands is parsed by the decoder into a tree that nobody reads after, and a
// Json member takes its value out of that tree; a caller's tree is only read.
TEST(DecodeTest, TakesJsonMembersOnlyFromItsOwnTree) {
  const std::string long_text(1 << 16, 'x');
  const Json whole = {{"name", "n"},
                      {"config", {{"text", long_text}, {"list", Json::Array({1, "two", nullptr})}}},
                      {"definition", {{"b", long_text}, {"a", Json::Object()}}}};
  // Holds the same document as text, which the decoder has to parse itself.
  const Json embedded = MUST(RawJson::FromText(Encode(whole)));
  // Each as a caller's tree, as text held whole, and as a member of an outer tree.
  const Json sources[] = {whole, embedded, {{"kept", whole}}, {{"kept", embedded}}};
  for (const Json& source : sources) {
    SCOPED_TRACE(Encode(source).substr(0, 24));
    // Encoded before decoding and compared afterwards: a value moved out of the caller's tree
    // would show as a difference.
    const std::string given = Encode(source);
    const Kept kept = source.Find("kept") != nullptr ? MUST(Decode<Holder>(source)).kept
                                                     : MUST(Decode<Kept>(source));
    EXPECT_EQ(kept.name, "n");
    EXPECT_EQ(kept.config, whole["config"]);
    EXPECT_EQ(Json(kept.definition), whole["definition"]);
    EXPECT_EQ(Encode(source), given);
  }
}

struct Loose {
  Json extra;
  std::optional<Even> even;
  std::vector<RawJson> parts;
  std::map<std::string, std::vector<Paging>> pages;
  std::optional<std::optional<std::string>> note;
  std::vector<std::optional<int>> counts;
  Duration wait{};
};
JSON_FIELDS(Loose, extra, even, parts, pages, note, counts, wait);

// Text is read as it streams, and a Json value is read after the tree is built: the two agree.
TEST(DecodeTest, ReadsTextAsItReadsTheParsedValue) {
  // Among these are repeated keys, lone surrogates, broken bytes, skipped containers and documents
  // with several wrong values, where both routes must settle on the same first problem.
  constexpr std::string_view kDocuments[] = {
      R"({"extra":{"a":[1,{"b":null}],"a":"later"},"even":8,"note":null,"wait":5})",
      R"({"parts":[1,{"x":[2]},"s",null,[],1.50e3],"skipped":{"parts":[9]},"counts":[1,null,3]})",
      R"({"pages":{"b":[{"page":2}],"a":[]},"note":"n","extra":"\ud83d\ude00","even":null})",
      R"({"pages":{"a":[{"page":"x"},{"page":3}]},"counts":[true,2],"wait":"1s"})",
      R"({"extra":12345678901234567890123,"even":3,"note":"x\ud800y","parts":null})",
      "{\"note\":\"\xff\",\"unknown\":\"\xfe\",\"extra\":[\"\xc3\"]}",
      R"({"counts":[1],"counts":[2,3],"note":"a","note":"b","extra":1,"extra":{"k":[]}})",
      R"([{"extra":1}])",
      // Containers within one that is passed over.
      R"([[[[[]]]]])",
      R"({"unknown":[[1,[2]],{"k":{"j":[3]}}],"even":[[4]],"counts":[[5]]})",
      R"({"note":"n","parts":["s",2],"wait":7,"extra":"x","even":{"a":"b"},"counts":[1]})",
      R"({"extra":)",
  };
  for (const std::string_view text : kDocuments) {
    SCOPED_TRACE(text);
    Loose streamed;
    const auto streamed_problem = TryDecode(text, streamed);
    const Result<Json> tree = Json::Parse(text);
    // There is no tree to walk for a malformed text, so the streamed reader is held to the error
    // that Parse gives.
    if (!tree) {
      ASSERT_TRUE(streamed_problem);
      EXPECT_EQ(streamed_problem->kind, Problem::Kind::kSyntax);
      EXPECT_EQ(streamed_problem->text, tree.error().text());
      continue;
    }
    Loose walked;
    const auto walked_problem = TryDecode(*tree, walked);
    // Compared even when decoding failed, so the two routes must also leave the same partly filled
    // members.
    EXPECT_EQ(Encode(streamed), Encode(walked));
    ASSERT_EQ(streamed_problem.has_value(), walked_problem.has_value());
    if (streamed_problem) {
      EXPECT_EQ(streamed_problem->text, walked_problem->text);
      EXPECT_EQ(streamed_problem->path, walked_problem->path);
    }
  }
}

// A long text with escapes reaches the reader in pieces, which cut characters, broken or not,
// anywhere: each is read as the whole text reads, into a struct and into a tree alike.
TEST(DecodeTest, ReadsBrokenBytesAcrossThePiecesOfALongText) {
  std::string sent = R"({"id":1,"title":")";
  std::string meant;
  // A round is an escape, a three-byte character cut short, a whole one, a stray byte, another
  // escape and a four-byte character without its last byte. That is 17 bytes sent, 85000 in all,
  // so pieces whose size is no multiple of 17 end at shifting points of the round.
  for (int n = 0; n < 5000; ++n) {
    sent += "\\n\xe6\x96\xe6\x96\x87\xff\\u00e9\xf0\x9f\x98";
    meant += "\n\xe6\x96\xe6\x96\x87\xff\u00e9\xf0\x9f\x98";
  }
  sent += R"("})";
  // The escapes are already resolved in this text, so the repair of the whole gives what the
  // pieces must add up to.
  const std::string repaired = RepairUtf8(meant);
  Audit audit;
  ASSERT_FALSE(TryDecode(sent, audit));
  EXPECT_EQ(audit.title, repaired);
  EXPECT_EQ(MUST(Json::Parse(sent))["title"].String(), repaired);
}

// A long text read and then given up to be encoded, as a value or as a key, is written where it
// lies: the output is the text's own buffer, and the same as a copy's output.
TEST(DecodeTest, ALongTextReadIsEncodedWhereItLies) {
  const std::string sound(3 << 20, 'a');
  const std::string broken(1 << 20, '\xff');
  for (const auto& [inside, read] : std::initializer_list<std::pair<std::string, std::string>>{
           {sound, sound}, {broken, RepairUtf8(broken)}, {"a\\n" + sound, "a\n" + sound}}) {
    Audit audit;
    ASSERT_FALSE(TryDecode(R"({"id":1,"title":")" + inside + R"("})", audit));
    ASSERT_EQ(audit.title, read);
    std::map<std::string, double> categories;
    ASSERT_FALSE(TryDecode(R"({")" + inside + R"(":1.5})", categories));
    ASSERT_EQ(categories.begin()->first, read);

    // A newline takes two characters once escaped, so that text does not fit its own buffer and
    // must land elsewhere.
    const bool plain = !read.contains('\n');  // an escape is written beside the text
    // Noted before the move. An equal address after encoding shows that the buffer was reused and
    // not copied.
    const char* const title = audit.title.data();
    Json value = Json::Object();  // set one by one, as a list in braces would copy the text
    value.Set("id", 1);
    value.Set("title", std::move(audit.title));
    value.Set("tail", "t");
    // Encoded from the intact value first, because the encoding below gives the value up.
    const std::string copied = value.Encode();
    EXPECT_EQ(copied, R"({"id":1,"title":)" + Json(read).Encode() + R"(,"tail":"t"})");
    const std::string taken = std::move(value).Encode();
    EXPECT_EQ(taken, copied);
    EXPECT_EQ(taken.data() == title, plain);

    JsonMap map;
    // Keys are const inside a map. Taking the node out gives a key that can be moved with its
    // buffer.
    auto node = categories.extract(categories.begin());
    const char* const key = node.key().data();
    map.emplace(std::move(node.key()), node.mapped());
    const std::string encoded = TakeObject(std::move(map)).Encode();
    EXPECT_EQ(encoded, "{" + Json(read).Encode() + ":1.5}");
    EXPECT_EQ(encoded.data() == key, plain);
  }
}

TEST(DecodeTest, StopsAtTheFirstValuePastTheLimit) {
  // One number of 2001 digits, which counts as a single value: with the object, the title and the
  // list it makes 4, the limit given at the end.
  const std::string numbers = R"({"title":"t","pad":[)" + std::string(2000, '1') + "2" + "]}";
  std::string many = R"({"title":"t","pad":[)";
  for (int n = 0; n < 1000; ++n) many += "0,";
  many += "0]}";
  Audit audit;
  // The object, the title, the list and its 1001 numbers.
  EXPECT_FALSE(DecodeText(many, kCodec<Audit>, &audit, 1004));
  EXPECT_EQ(audit.title, "t");
  // One less than the document holds. Audit has no pad member, yet the numbers in it count towards
  // the limit.
  const auto refused = DecodeText(many, kCodec<Audit>, &audit, 1003);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Problem::Kind::kTooManyValues);
  EXPECT_FALSE(DecodeText(numbers, kCodec<Audit>, &audit, 4));
}

// A struct counts itself and its members, so Audit gives 1 + 2 = 3 and Wide 1 + 120 = 121. An
// optional adds nothing of its own.
TEST(DecodeTest, CountsTheValuesThatATypeCanUse) {
  EXPECT_EQ(UsableValues(kCodec<Audit>), 3u);
  EXPECT_EQ(UsableValues(kCodec<Paging>), 2u);
  EXPECT_EQ(UsableValues(kCodec<Patch>), SIZE_MAX);  // Its ids are a list.
  EXPECT_EQ(UsableValues(kCodec<std::optional<Audit>>), 3u);
  EXPECT_EQ(UsableValues(kCodec<Wide>), 121u);
  EXPECT_EQ(UsableValues(kCodec<Json>), SIZE_MAX);
}

}  // namespace
}  // namespace loom::json
