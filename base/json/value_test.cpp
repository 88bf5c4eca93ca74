/*
 * Pins down the JSON value type: literals, parsing, writing, reading, editing, sorting and
 * comparing. Many tests compare the output of Encode() with a fixed text, and that output is in
 * turn the yardstick for the sizes, pieces and parts that the other writers give. Tests of moving
 * note the address of a text's buffer beforehand and look for it afterwards; their texts are long,
 * because a short string may lie inside the string object itself, where a move changes its
 * address. The structs with field lists serve the tests of conversion by copy and by move.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "base/core/utf8.h"
#include "base/json/json.h"
#include "base/json/raw.h"
#include "testing/basics/assertions.h"

namespace loom {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Reencoded(std::string_view text) { return MUST(Json::Parse(text)).Encode(); }

TEST(JsonTest, LiteralsTakeEverydayTypesAndKeepTheirOrder) {
  // Object literals keep their order, but maps are written by key as text: the unordered map comes
  // out as a, b whatever its hashing, and the integer keys 9 and 10 come out as "10", "9".
  const Json value{
      {"z", "text"},
      {"pair", {{"a", "b"}}},
      {"big", UINT64_MAX},
      {"none", std::optional<int>()},
      {"list", std::vector<std::string>{"a", "b"}},
      {"mixed", Json::Array({1, true, nullptr, {{"k", "v"}}})},
      {"set", std::set<int>{2, 1}},
      {"map", std::unordered_map<std::string, double>{{"b", 2.0}, {"a", 0.5}}},
      {"by_id", std::map<int, bool>{{10, true}, {9, false}}},
      {"never", Time()},
      {"empty", Json::Object()},
  };
  EXPECT_EQ(value.Encode(),
            R"({"z":"text","pair":{"a":"b"},"big":18446744073709551615,"none":null,)"
            R"("list":["a","b"],"mixed":[1,true,null,{"k":"v"}],"set":[1,2],)"
            R"("map":{"a":0.5,"b":2},"by_id":{"10":true,"9":false},)"
            R"("never":"0001-01-01T00:00:00Z","empty":{}})");
}

TEST(JsonTest, WritesTheShortestNumber) {
  // A float must be written from its own precision: 0.1f widened to double first would show digits
  // beyond 0.1. The pairs 1e20 and 1e21, and 1e-6 and 1e-7, stand on either side of the switch to
  // exponents.
  const std::pair<Json, std::string_view> cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {0.1f, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {NAN, "null"},
      {HUGE_VAL, "null"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(number.Encode(), text);
}

TEST(JsonTest, EncodesHostileText) {
  // The length is given because the text holds a zero byte, at which a plain literal would end:
  // seven single bytes and a character of three make 10.
  EXPECT_EQ(json::Encode(std::string("a\"\\\n\0\x1f<中", 10)), R"("a\"\\\n\u0000\u001f<中")");
  // Repair covers keys as well as values. The second text ends in the lead byte of a character
  // whose other bytes are missing.
  EXPECT_EQ((Json{{"k\xff", "cut\xe4"}}).Encode(), "{\"k\uFFFD\":\"cut\uFFFD\"}");
}

TEST(JsonTest, Indents) {
  // Empty containers stay on one line, at any level, while filled ones are broken up.
  EXPECT_EQ(MUST(Json::Parse(R"({"a":[1,{}],"b":[]})")).EncodeIndented(),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");
}

// A long text is written into one buffer of the output's size, not through ever larger ones.
TEST(JsonTest, EncodesALongTextWithoutGrowingTheOutput) {
  // The tail holds characters that grow when escaped, so a buffer sized by the length of the text
  // alone would be too small and would have to grow.
  const std::string text = std::string(1 << 20, 'x') + "\"\\\n\t\x01\x1f中";
  const Json value{{"text", text},
                   {"list", Json::Array({1, true, nullptr, Json::Object(), Json::Array(), "a"})},
                   {"nested", {{"k\n", {{"deep", 2.5}}}}}};
  // A copy to be given up, since `value` is still needed as the reference below.
  Json given = value;
  EXPECT_EQ(value.EncodedSize(), value.Encode().size());
  EXPECT_EQ(std::move(given).Encode(), value.Encode());  // letting go of its texts as it goes
  for (const std::string& out : {value.Encode(), value.EncodeIndented()}) {
    EXPECT_EQ(MUST(Json::Parse(out)), value);
    // Allows less than 1/64 of slack. A buffer that grew by doubling could end with nearly half of
    // it unused.
    EXPECT_LT(out.capacity(), out.size() + out.size() / 64) << out.size();
  }
}

// Pieces of any size make up Encode()'s text, which ExactEncodedSize measures, whatever the texts
// hold: characters of two to four bytes and broken bytes across every cut, and what is escaped.
TEST(JsonTest, EncodesInPiecesWhatEncodeGives) {
  // In order: a character of three bytes, one of four, a byte that is invalid anywhere, a
  // character cut short, two characters to escape, four stray continuation bytes, and a character
  // of two bytes.
  const std::string mixed = "a\xe4\xb8\xad\xf0\x9f\x98\x80\xff\xe4\xb8\n\"\x80\x80\x80\x80\xc3\xa9";
  // The raw text spells its character as an escape, which must come out as written. In the last
  // array one string ends in three bytes of a character and the next begins with what could be its
  // fourth; each must be repaired alone, not joined.
  const std::vector<Json> values = {
      Json("plain"),
      Json(mixed),
      Json{{"k\xff", mixed},
           {"list", Json::Array({1, true, nullptr, Json::Object(), Json::Array(), mixed + mixed})},
           {"raw", Json(MUST(RawJson::FromText(R"({"x":["\u00e9",2]})")))}},
      Json::Array({std::string("\xf0\x9f\x98"), std::string("\x80tail\xe4")}),
  };
  for (const Json& value : values) {
    const std::string whole = value.Encode();
    EXPECT_EQ(value.ExactEncodedSize(), whole.size()) << whole;
    // Sizes 1 to 3 are smaller than the longest character, so a piece has to exceed them at times
    // to keep a character whole.
    for (const size_t piece_bytes : {1, 2, 3, 4, 5, 7, 16, 1000}) {
      // Given up, and kept as it is.
      for (const bool kept : {false, true}) {
        std::string joined;
        size_t pieces = 0;
        const auto sink = [&](std::string_view piece) {
          EXPECT_TRUE(IsValidUtf8(piece)) << piece_bytes;  // no character is split
          joined += piece;
          ++pieces;
          return true;
        };
        // `value` is const and so picks the overload that keeps it, while the temporary copy picks
        // the one that lets go of its texts.
        EXPECT_TRUE(kept ? value.EncodeInPieces(piece_bytes, sink)
                         : Json(value).EncodeInPieces(piece_bytes, sink));
        EXPECT_EQ(joined, whole) << piece_bytes;
        // A piece size that the whole text fits into must give exactly one piece: "plain" takes 7
        // bytes with its quotes, so sizes 7, 16 and 1000 each give one.
        EXPECT_TRUE(piece_bytes < whole.size() || pieces == 1) << piece_bytes;
      }
    }
    EXPECT_EQ(value.Encode(), whole);
  }

  // The sink that refuses a piece is handed no more.
  size_t handed = 0;
  // The first piece is taken (1 < 2) and the second refused, so a count of 2 shows that no third
  // was offered.
  EXPECT_FALSE(Json::Array({mixed, mixed, mixed}).EncodeInPieces(4, [&](std::string_view) {
    return ++handed < 2;
  }));
  EXPECT_EQ(handed, 2);
}

// A value given up gives back what is read of its long texts as their pieces go, and the pieces
// still make up Encode()'s text: nothing is given back before it is written.
TEST(JsonTest, EncodesInPiecesTheLongTextsOfAValueGivenUp) {
  std::string mixed;
  // Every seventh step, from the first on, adds a broken byte, an escape and a quote, so that
  // repairs and escapes are spread over the whole mebibyte.
  for (int n = 0; mixed.size() < (1 << 20); ++n) {
    mixed += n % 7 == 0 ? "\xff\n\xe4\xb8\xad\"" : "text \xf0\x9f\x98\x80 ";
  }
  // The long text stands in each place a text can: as a member's value, an array item, embedded
  // raw JSON and a key.
  const Json value{
      {"text", mixed},
      {"list", Json::Array({mixed, Json(MUST(RawJson::FromText(Json(mixed).Encode())))})},
      {mixed, 1}};
  const std::string whole = value.Encode();
  // 4095 is not a power of two, so its cuts drift against blocks of such sizes; 65536 is one.
  for (const size_t piece_bytes : {4095, 65536}) {
    std::string joined;
    EXPECT_TRUE(Json(value).EncodeInPieces(piece_bytes, [&](std::string_view piece) {
      joined += piece;
      return true;
    }));
    EXPECT_EQ(joined, whole) << piece_bytes;
  }
}

// A long text that a value embeds is a part of its own, the very text that others hold, and the
// parts read one after another are Encode()'s text; what is broken is repaired in a copy.
TEST(JsonTest, EncodesInPartsWhatEncodeGivesSharingTheLongTextsItEmbeds) {
  std::string mixed;
  while (mixed.size() < (100 << 10)) mixed += "\xe4\xb8\xad\n\"text\xf0\x9f\x98\x80 ";
  // Encoded first, because an embedded text has to be a whole JSON document, here one long string
  // with its quotes.
  const auto long_text = std::make_shared<const std::string>(Json(mixed).Encode());
  // Long enough to be worth sharing, but its bytes are invalid, so what is written must be a
  // repaired copy.
  const auto broken = std::make_shared<const std::string>("\"" + std::string(70000, '\xff') + "\"");
  const std::string before = *long_text;
  // `head` holds the same characters as an ordinary string, so it is escaped into the output and
  // not shared. The embedded "[1]" is too short for a part of its own, and the null pointer
  // becomes a JSON null.
  const Json value{{"head", mixed},
                   {"long", Json::Encoded(long_text)},
                   {"list", Json::Array({Json::Encoded(std::make_shared<const std::string>("[1]")),
                                         Json::Encoded(broken), Json::Encoded(nullptr), "\xe4"})},
                   {"tail", Json::Encoded(long_text)}};
  const std::string whole = value.Encode();
  EXPECT_EQ(MUST(Json::Parse(whole))["long"].String(), mixed);
  EXPECT_EQ(MUST(Json::Parse(whole))["list"][2], Json());

  {
    // The parts hold shares of `long_text`, so they are confined to this block; otherwise the use
    // count checked at the end would be higher.
    const auto parts = Json(value).EncodeInParts();
    std::string joined;
    for (const auto& part : parts) {
      EXPECT_TRUE(IsValidUtf8(*part));
      joined += *part;
    }
    EXPECT_EQ(joined, whole);
    // Shared pointers compare by address, so this counts the parts that are the very text, not
    // ones that merely read the same.
    EXPECT_EQ(std::ranges::count(parts, long_text), 2);
    EXPECT_EQ(std::ranges::count(parts, broken), 0);
    // The head, the text, the list's head, the repaired copy, what follows, the text, the end.
    EXPECT_EQ(parts.size(), 7U);
  }

  // A copy given up and written in pieces lets go of its share, and leaves the text to the others.
  std::string pieces;
  EXPECT_TRUE(Json(value).EncodeInPieces(4096, [&](std::string_view piece) {
    pieces += piece;
    return true;
  }));
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(*long_text, before);
  EXPECT_EQ(long_text.use_count(), 3);  // here, and in `value` twice
  EXPECT_EQ(value.Encode(), whole);
}

TEST(JsonTest, MasksTheValuesOfPickedKeysAtAnyDepth) {
  // Captures nothing, which lets it convert to the plain function pointer that EncodeMasked takes.
  const auto secret = [](std::string_view key) { return key.starts_with("pass"); };
  // A picked key hides its whole value, here an object, and is picked inside an array too. The
  // last item is the text "pass", which is not a key and has to stay.
  const Json value{{"pass", {{"deep", 1}}},
                   {"name", "ann"},
                   {"list", Json::Array({Json{{"passwd", "x"}, {"k\n", "v"}}, "pass"})}};
  // The mask holds a quote, to show that it is written as a JSON string with escapes and not
  // pasted in as it is.
  const std::string masked = value.EncodeMasked(secret, "*\"*");
  EXPECT_EQ(masked, R"({"pass":"*\"*","name":"ann","list":[{"passwd":"*\"*","k\n":"v"},"pass"]})");
  // Holds only if the output was sized exactly beforehand, with the masks counted in place of the
  // values they hide.
  EXPECT_EQ(masked.capacity(), masked.size());
  EXPECT_EQ(value.EncodeMasked([](std::string_view) { return false; }, "*"), value.Encode());
}

TEST(JsonTest, TakesAMapIntoAnObjectInItsOrder) {
  const std::string text(1000, 't');
  JsonMap map{{"b", text}, {"a", Json::Array({1})}};
  // Remembers where the text lies, to tell a moved text from an equal copy once the map has been
  // taken.
  const char* const held = map["b"].StringView().data();
  const Json object = TakeObject(std::move(map));
  EXPECT_EQ(object, (Json{{"a", Json::Array({1})}, {"b", text}}));
  EXPECT_EQ(object.members()[0].key, "a");
  EXPECT_EQ(object["b"].StringView().data(), held);  // moved, not copied
  EXPECT_EQ(TakeObject({}).Encode(), "{}");
}

// Its two conversions give different texts, so the output shows whether the value was read as an
// lvalue or given up as an rvalue.
struct Stamp {
  std::string text;

  Json ToJson() const& { return "copied:" + text; }
  Json ToJson() && { return "moved:" + std::move(text); }
};

struct Inner {
  std::string note;
  int64_t rank = 0;
};
JSON_FIELDS(Inner, note, OMIT_EMPTY(rank));

struct Outer {
  Inner inner;
  std::string title;
  std::string blank;
  std::string hidden;
  std::optional<std::string> maybe;
  std::optional<std::string> absent;
  std::vector<std::string> tags;
  std::vector<Inner> parts;
  std::vector<bool> flags;
  std::map<std::string, std::string> labels;
  std::map<int, std::string> by_id;
  std::set<std::string> kinds;
  JsonMap extra;
  Json payload;
  RawJson raw;
  Stamp stamp;
  Time at;
  Duration wait{};
  double ratio = 0;
  uint64_t big = 0;
  bool on = false;
};
// `hidden` is the one member left out of the list: the test below checks that it is not written
// and that its text is still there after the move. `title` goes out under "name", and the fields
// of `inner` stand among those of Outer itself.
JSON_FIELDS(Outer, JSON_KEY(title, "name"), OMIT_EMPTY(blank, absent, ratio), maybe, tags, parts,
            flags, labels, by_id, kinds, extra, payload, raw, stamp, at, wait, ratio, big, on,
            JSON_INLINE(inner));

TEST(JsonTest, MovesTheTextsOfARecordGivenAsAnRvalueAndWritesWhatACopyWrites) {
  const std::string text(1000, 't');
  Outer outer;
  outer.inner = {.note = text, .rank = 3};
  outer.title = text + "title";
  outer.hidden = text;
  outer.maybe = text + "maybe";
  outer.tags = {text + "tag", ""};
  outer.parts = {{.note = text + "part"}};
  outer.flags = {true, false};
  outer.labels = {{"b", text + "label"}, {"a", ""}};
  outer.by_id = {{10, "ten"}, {9, "nine"}};
  outer.kinds = {"y", "x"};
  outer.extra = {{"z", Json::Array({1, "2"})}, {"k", text + "extra"}};
  outer.payload = Json{{"deep", {{"text", text + "payload"}}}, {"n", 1.5}};
  outer.raw = MUST(RawJson::FromText(R"({"b":1, "a":[2]})"));
  outer.stamp.text = "s";
  outer.at = Time::FromUnix(1772600767, 500000000);
  outer.wait = std::chrono::seconds(2);
  outer.big = UINT64_MAX;
  outer.on = true;
  // `outer` is an lvalue here, so it is copied and stays whole for the move below.
  const std::string copied = Json(outer).Encode();
  EXPECT_EQ(copied.find("hidden"), std::string::npos);

  // The addresses must be collected before the move, in the same order as those in `answered`,
  // since the two lists are compared item by item.
  const std::vector<const char*> held = {outer.inner.note.data(),
                                         outer.title.data(),
                                         outer.maybe->data(),
                                         outer.tags[0].data(),
                                         outer.parts[0].note.data(),
                                         outer.labels["b"].data(),
                                         outer.extra["k"].StringView().data(),
                                         outer.payload["deep"]["text"].StringView().data()};
  const Json taken(std::move(outer));
  // The same text, but that a type of its own writes itself as an rvalue.
  std::string expected = copied;
  // 10 is the length of "copied:s" with both quotes, so exactly that JSON string is swapped out.
  expected.replace(expected.find("\"copied:s\""), 10, "\"moved:s\"");
  EXPECT_EQ(taken.Encode(), expected);
  const std::vector<const char*> answered = {taken["note"].StringView().data(),
                                             taken["name"].StringView().data(),
                                             taken["maybe"].StringView().data(),
                                             taken["tags"][0].StringView().data(),
                                             taken["parts"][0]["note"].StringView().data(),
                                             taken["labels"]["b"].StringView().data(),
                                             taken["extra"]["k"].StringView().data(),
                                             taken["payload"]["deep"]["text"].StringView().data()};
  EXPECT_EQ(answered, held);       // moved, not copied
  EXPECT_TRUE(outer.raw.empty());  // NOLINT(bugprone-use-after-move): its text moved too
  EXPECT_EQ(outer.hidden, text);   // NOLINT(bugprone-use-after-move): what is not written stays

  // A record that is only read, or only lent, is copied as before.
  const Outer kept{.title = text};
  EXPECT_NE(Json(kept)["name"].StringView().data(), kept.title.data());
  Outer lent{.title = text};
  EXPECT_NE(Json(lent)["name"].StringView().data(), lent.title.data());
  EXPECT_EQ(lent.title, text);
}

// A member written under two keys, or as a struct and its fields inline, is written in full each
// time.
struct Twice {
  std::string text;
  Inner inner;
};
JSON_FIELDS(Twice, text, JSON_KEY(text, "again"), inner, JSON_INLINE(inner));

TEST(JsonTest, WritesAMemberOfTwoFieldsInFullUnderEachWhenItIsTaken) {
  // A conversion that moved `text` out for its first key would have nothing left for the second;
  // the same goes for `inner`, written both whole and inline.
  Twice twice{.text = std::string(100, 't'), .inner = {.note = std::string(100, 'n'), .rank = 1}};
  const std::string copied = Json(twice).Encode();
  // Guards the yardstick itself: if the copy had lost the text, the comparison below could pass
  // with both sides wrong.
  EXPECT_EQ(copied.find(R"("again":"")"), std::string::npos) << copied;
  EXPECT_EQ(Json(std::move(twice)).Encode(), copied);
}

TEST(JsonTest, ParsingKeepsKeyOrderAndNumberText) {
  // Spellings that a trip through double would lose: a trailing zero, thirty digits, a negative
  // zero, a capital E with a plus sign, and an exponent beyond the range of double.
  for (const std::string_view text :
       {R"({"b":1.50,"a":[123456789012345678901234567890,-0,1E+2,1e400]})", "12", "-1.50", "0"}) {
    EXPECT_EQ(Reencoded(text), text);
  }
  // "b" occurs three times: it keeps its first place, before "a", and takes its last value, 5.
  EXPECT_EQ(Reencoded(R"( {"b":1,"a":2,"b":3,"c":4,"b":5} )"), R"({"b":5,"a":2,"c":4})");
}

TEST(JsonTest, ParsingMendsBrokenText) {
  // A valid pair, a lone first half, a lone second half, a first half before a valid pair, and an
  // escaped backslash followed by plain letters. In the fourth only the stray half is replaced and
  // the pair survives; the fifth is no surrogate at all.
  EXPECT_EQ(Reencoded(R"(["\ud83d\ude00","\ud83d","\ude00x","\ud83d\ud83d\ude00","\\ud83d"])"),
            "[\"😀\",\"\uFFFD\",\"\uFFFDx\",\"\uFFFD😀\",\"\\\\ud83d\"]");
  EXPECT_EQ(MUST(Json::Parse("\"a\xff\"")).String(), "a\uFFFD");
}

TEST(JsonTest, RefusesWhatIsNotOneDocument) {
  // Texts that break off too early, among them an empty one, a blank one and ones cut inside a
  // word or an escape. They get a message of their own, unlike the wrong characters below.
  for (const std::string_view text : {"", " ", "{", "[1,", "\"a", "tru", "\"\\ud83d", "\"\\"}) {
    EXPECT_EQ(ErrorText(Json::Parse(text)), "unexpected end of JSON input") << text;
  }
  for (const std::string_view text : {"[1,]", "{a:1}", "01", "NaN", "{}{}", "/**/1", "\"\n\""}) {
    EXPECT_THAT(ErrorText(Json::Parse(text)), HasSubstr("invalid character")) << text;
  }
  // Offsets count bytes from 0, and a blank after the document is allowed, so the first fault is
  // the x at 3.
  EXPECT_EQ(ErrorText(Json::Parse("{} x")), "invalid character 'x' at offset 3");
}

TEST(JsonTest, LimitsNesting) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit itself is still accepted; only deeper nesting is refused.
  EXPECT_EQ(Reencoded(nested(json::kMaxDepth)), nested(json::kMaxDepth));
  EXPECT_THAT(ErrorText(Json::Parse(nested(100'000))), HasSubstr("nested deeper"));
}

TEST(JsonTest, ReadersFallBack) {
  const Json value = MUST(Json::Parse(
      R"({"n":7.9,"neg":-1,"id":9007199254740993,"huge":1e19,"s":"7","nil":null,"l":["a",1,"b"]})"));
  EXPECT_EQ(value["n"].Int(), 7);
  // This is 2^53 + 1, which double cannot hold; a reader that went through double would give
  // 9007199254740992.
  EXPECT_EQ(value["id"].Int(), 9007199254740993);
  // 1e19 exceeds the largest int64_t, about 9.22e18, so the fallback is given, not a clamped
  // value. Likewise a negative number read as unsigned gives the fallback and does not wrap.
  EXPECT_EQ(value["huge"].Int(-1), -1);
  EXPECT_EQ(value["neg"].Uint(5), 5u);
  EXPECT_EQ(value["s"].Int(5), 5);
  EXPECT_EQ(value["n"].String("none"), "none");
  Json text = std::string(100, 't');
  const char* const held = text.StringView().data();
  const std::string taken = text.TakeString();
  EXPECT_EQ(taken.data(), held);  // moved, not copied
  EXPECT_TRUE(text.IsString() && text.StringView().empty());
  EXPECT_EQ(Json(1).TakeString("none"), "none");
  // Index 9 is past the three items and gives null; each further lookup in null gives null again,
  // and Bool then returns its fallback.
  EXPECT_TRUE(value["l"][9]["deeper"][0].Bool(true));
  EXPECT_THAT(value["l"].Strings(), ElementsAre("a", "b"));
  EXPECT_TRUE(value.Has("nil"));
  EXPECT_FALSE(value.Has("absent"));
}

TEST(JsonTest, LenientReadersLookInsideStrings) {
  // Blanks around the number are ignored, but the rest of the string has to be a number as a
  // whole: "12 apples" gives nothing, not 12.
  EXPECT_EQ(Json(" 12 ").LenientInt(), 12);
  EXPECT_EQ(Json(12.5).LenientInt(), 12);
  EXPECT_EQ(Json("0.5").LenientDouble(), 0.5);
  EXPECT_EQ(Json("true").LenientBool(), true);
  EXPECT_EQ(Json(false).LenientBool(), false);
  EXPECT_EQ(Json("12 apples").LenientInt(), std::nullopt);
  EXPECT_EQ(Json("NaN").LenientDouble(), std::nullopt);
  EXPECT_EQ(Json().LenientBool(), std::nullopt);
  EXPECT_EQ(Json(42).LenientString(), "42");
}

TEST(JsonTest, Edits) {
  Json value;
  // Merge replaces "b" where it stands, so it stays first, and appends "c" as a present but null
  // member.
  value.Set("b", 1).Set("a", {{"y", 1}, {"x", 2}}).Set("gone", 0).Merge({{"b", 2}, {"c", nullptr}});
  // Pushing onto the null member turns it into an array first. Find's pointer is used at once,
  // because adding members to `value` could move them.
  value.Find("c")->Push(1).Push("two");
  EXPECT_TRUE(value.Erase("gone"));
  EXPECT_FALSE(value.Erase("gone"));
  EXPECT_EQ(value.Encode(), R"({"b":2,"a":{"y":1,"x":2},"c":[1,"two"]})");
  EXPECT_EQ(value.Sorted().Encode(), R"({"a":{"x":2,"y":1},"b":2,"c":[1,"two"]})");

  // Assigns a value from inside itself: the old object, which owns the source, must not be
  // released before the source has been copied.
  value = value["a"];
  EXPECT_EQ(value.Encode(), R"({"y":1,"x":2})");
}

TEST(JsonTest, SortsAValueItTakesWhereItLies) {
  const std::string text(1000, 't');
  // An object within an array within an object, so the sort has to reach through arrays while
  // leaving the order of their items alone.
  Json value{{"b", {{"y", text}, {"x", Json::Array({Json{{"d", 1}, {"c", 2}}})}}}, {"a", 1}};
  const std::string sorted = value.Sorted().Encode();
  EXPECT_EQ(sorted, R"({"a":1,"b":{"x":[{"c":2,"d":1}],"y":")" + text + R"("}})");
  const char* const held = value["b"]["y"].StringView().data();
  const Json taken = std::move(value).Sorted();
  EXPECT_EQ(taken.Encode(), sorted);
  EXPECT_EQ(taken["b"]["y"].StringView().data(), held);  // moved, not copied
}

TEST(JsonTest, ComparesByMeaning) {
  // Both the order of the keys and the spelling of the number differ, yet the values are equal.
  EXPECT_EQ(MUST(Json::Parse(R"({"a":1.0,"b":[2]})")), (Json{{"b", Json::Array({2})}, {"a", 1}}));
  EXPECT_EQ(Json(MUST(RawJson::FromText("[ 1 ]"))), Json::Array({1}));
  // The two integers round to the same double, so comparing doubles alone would call them equal.
  EXPECT_NE(Json(9007199254740993), Json(9007199254740992));
  // Same size and both values null: only telling an absent key from a null member keeps these
  // apart.
  EXPECT_NE((Json{{"a", nullptr}}), (Json{{"b", nullptr}}));
  EXPECT_NE(Json("1"), Json(1));
}

}  // namespace
}  // namespace loom
