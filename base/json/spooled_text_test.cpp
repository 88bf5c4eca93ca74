#include "base/json/spooled_text.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace loom::json {
namespace {

using namespace std::literals;

constexpr size_t kLong = 200'000;  // Long enough to be borrowed, and read in several pieces.

// All that `source` gives, read `room` bytes at a time.
std::string ReadAll(ByteSource& source, size_t room) {
  std::string all;
  std::string buffer(room, '\0');
  while (const size_t count = source.Read(buffer)) {
    EXPECT_LE(count, room);
    all.append(buffer, 0, count);
  }
  EXPECT_EQ(source.Read(buffer), 0U);
  return all;
}

// A text of `length` bytes made of `unit` again and again, then `tail`.
std::string Repeated(std::string_view unit, size_t length, std::string_view tail = "") {
  std::string text;
  while (text.size() + unit.size() <= length) text += unit;
  return text + std::string(tail);
}

// Short or borrowed, sound or broken, the text read is what encoding the whole at once writes, its
// length is known before the first read, and it reads again the same after a rewind.
TEST(SpooledTextTest, ReadsWhatTheWholeValueEncodesTo) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"short", "a \"quoted\" \\ line\n\x01"},
      {"long plain", std::string(kLong, 'x')},
      {"long, escapes", Repeated("ab\"\\\n\t\x1f\0"sv, kLong)},
      {"long, characters across each cut", Repeated("€", kLong) + Repeated("😀", kLong)},
      {"long, broken bytes", std::string(kLong, '\xff')},
      {"long, broken, characters across each cut", "\xff\xff" + Repeated("€", kLong)},
      {"long, sequences broken at each cut", Repeated("a\xe2\x82", kLong, "\xf0\x9f\x98")},
      {"long, lone continuations and NUL", Repeated("\x80\xbf\0é"sv, kLong)},
      {"long, broken once near the end", std::string(kLong, 'y') + "\xc3"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const std::string expected =
        Json{{"model", "m"}, {"input", Json::Array({text, "short", text})}, {"n", 1}}.Encode();
    SpooledText spooled;
    spooled.AppendEncoded(R"({"model":"m","input":[)")
        .AppendString(text)
        .AppendEncoded(",")
        .AppendString("short")
        .AppendEncoded(",")
        .AppendString(text)
        .AppendEncoded("],")
        .AppendValue("n")
        .AppendEncoded(":1}");
    EXPECT_EQ(spooled.Size(), expected.size());
    for (const size_t room : {size_t{1} << 20, size_t{4096}, size_t{7}}) {
      SCOPED_TRACE(room);
      spooled.Rewind();
      EXPECT_EQ(ReadAll(spooled, room), expected);
    }
  }
}

// A rewind in the middle of a borrowed string starts the reads again from the first byte.
TEST(SpooledTextTest, RewindsFromTheMiddle) {
  const std::string text(kLong, 'z');
  SpooledText spooled;
  spooled.AppendEncoded("[").AppendString(text).AppendEncoded("]");
  std::string start(kLong / 2, '\0');
  ASSERT_EQ(spooled.Read(start), start.size());
  spooled.Rewind();
  EXPECT_EQ(ReadAll(spooled, 1000), Json::Array({text}).Encode());
}

}  // namespace
}  // namespace loom::json
