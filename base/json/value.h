// A JSON value that keeps the order of its keys and the exact text of its numbers.
//
//   Json reply{{"id", 7}, {"tasks", tasks}, {"page", {{"next", cursor}}}};
//   reply.Set("note", "done");
//   const int64_t limit = arguments["options"]["limit"].Int(20);
//
// Braces always make an object; lists come from a container or from Json::Array. Whatever
// convert.h lists (described structs, records, times, optionals, lists, maps) converts by itself.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/core/result.h"

namespace loom {

class Json;
class RawJson;

namespace json {

// Documents nested deeper than this are refused.
inline constexpr size_t kMaxDepth = 512;

// How T becomes JSON and, where it can, comes back; see convert.h.
template <typename T>
struct Convert {};

template <typename T>
concept Encodable = requires { &Convert<T>::Write; };

// A T whose texts can be moved into its JSON value rather than copied.
template <typename T>
concept Takeable = Encodable<T> && requires { &Convert<T>::Take; };

namespace internal {
class Decoder;
class TextDecoder;
class TreeBuilder;
}  // namespace internal

}  // namespace json

// A value type. Reading never fails: what is missing or of another kind gives the fallback.
class Json {
 public:
  // kRaw is an embedded RawJson: it is written as it stands, and readers see nothing inside it.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kRaw };

  struct Member;
  struct Entry;

  // Fails on anything but one complete document. Broken UTF-8 and lone surrogates become U+FFFD;
  // of two equal keys the later value holds.
  static Result<Json> Parse(std::string_view text);
  // Null in place of a failure.
  static Json ParseOrNull(std::string_view text);

  static Json Object();
  static Json Array(std::initializer_list<Json> items = {});
  // An object of members whose keys are known to differ.
  static Json FromMembers(std::vector<Member> members);
  // A value written as `text`, one complete document, as an embedded RawJson is: kept rather than
  // copied, by this value and its copies together with whoever else holds it. Null where empty.
  static Json Encoded(std::shared_ptr<const std::string> text);

  // NOLINTBEGIN(google-explicit-constructor): literals rely on these conversions.
  Json();
  Json(std::nullptr_t);
  Json(const char* text);
  Json(std::string_view text);
  Json(std::string text);
  Json(std::vector<Json> items);
  Json(const RawJson& raw);
  // The same, its text moved rather than copied.
  Json(RawJson&& raw);
  Json(std::initializer_list<Entry> entries);
  // NaN and the infinities become null.
  template <typename T>
    requires std::is_arithmetic_v<T> && (!std::same_as<T, char>)
  Json(T number) : Json(Scalar(Widen(number))) {}
  template <json::Encodable T>
  Json(const T& value) : Json(json::Convert<T>::Write(value)) {}
  // The same value, with the texts of `value` moved into it rather than copied.
  template <typename T>
    requires json::Takeable<T> && (!std::is_reference_v<T>) && (!std::is_const_v<T>)
  Json(T&& value) : Json(json::Convert<T>::Take(std::move(value))) {}
  // NOLINTEND(google-explicit-constructor)

  // Out of line, so that the variant's code is compiled once.
  Json(const Json& other);
  Json(Json&& other) noexcept;
  Json& operator=(const Json& other);
  Json& operator=(Json&& other) noexcept;
  ~Json();

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // The value if it is of the asked kind, else the fallback. The integer readers drop a fraction,
  // and give the fallback for a number outside their range.
  std::string String(std::string_view fallback = {}) const;
  // The same without a copy: it points into this value.
  std::string_view StringView() const;
  // The same, moved out of this value, which is left an empty string.
  std::string TakeString(std::string_view fallback = {});
  bool Bool(bool fallback = false) const;
  int64_t Int(int64_t fallback = 0) const;
  uint64_t Uint(uint64_t fallback = 0) const;
  double Double(double fallback = 0) const;
  // The strings of an array; its other items are skipped.
  std::vector<std::string> Strings() const;
  // A number as it was written; empty for other kinds.
  std::string_view NumberText() const;

  // For values written by a model, which quotes numbers at will: these also read a string that
  // holds such a value ("12", " 0.5 ", "true").
  std::optional<int64_t> LenientInt() const;
  std::optional<double> LenientDouble() const;
  std::optional<bool> LenientBool() const;
  // A string's text, empty for null, and the compact JSON of anything else.
  std::string LenientString() const;

  // The member or item, or null where there is none; so lookups chain. Keys are searched linearly.
  const Json& operator[](std::string_view key) const;
  const Json& operator[](size_t index) const;
  // Unlike operator[], these tell an absent member from a null one.
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  const Json* Find(std::string_view key) const;
  Json* Find(std::string_view key);

  // Empty for other kinds. They point into this value, so do not loop over those of a temporary.
  std::span<const Json> items() const;
  std::span<Json> items();
  std::span<const Member> members() const;
  std::span<Member> members();
  // The number of items or members; 0 for other kinds.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Replaces the member in its place, or appends it. What is no object first becomes an empty one.
  Json& Set(std::string_view key, Json value);
  // Sets every member of `other`.
  Json& Merge(const Json& other);
  // Returns whether the member was there.
  bool Erase(std::string_view key);
  // Appends an item. What is no array first becomes an empty one.
  Json& Push(Json item);
  // A copy with the keys of every object in byte order.
  Json Sorted() const&;
  // The same value, its keys put in byte order where they lie rather than in a copy.
  Json Sorted() &&;

  // The text, compact or indented by two blanks. Never fails: broken UTF-8 becomes U+FFFD.
  std::string Encode() const&;
  // The same, letting go of each text of the value once it is written, so that a long text is not
  // held twice over, in the value and in the output.
  std::string Encode() &&;
  std::string EncodeIndented() const;
  // The compact text with the value of every member whose key `masked` picks, at any depth,
  // written as the string `mask`: a masked copy without copying the value first.
  std::string EncodeMasked(bool (*masked)(std::string_view key), std::string_view mask) const;
  // The length of Encode()'s text, for a value whose texts are sound UTF-8; so that a text made of
  // many values' can be sized once.
  size_t EncodedSize() const;
  // The length of Encode()'s text whatever its texts hold, broken UTF-8 too. It reads every text
  // whole, which EncodedSize need not.
  size_t ExactEncodedSize() const;
  // Encode()'s text in parts, to be read one after another: each long text that the value embeds
  // (see Encoded) a part of its own, shared rather than copied, and what lies between them parts of
  // their own. Each text of the value is let go once written, as Encode() && does.
  std::vector<std::shared_ptr<const std::string>> EncodeInParts() &&;
  // Encode()'s text, handed to `sink` in pieces of about `piece_bytes` as it is made, letting go of
  // each text of the value once it is written; so that a long value is never held as text whole.
  // A piece never ends inside a character. Stops at the first piece that `sink` refuses, and
  // returns whether every piece was taken.
  bool EncodeInPieces(size_t piece_bytes, const std::function<bool(std::string_view)>& sink) &&;
  // The same, keeping the value as it is.
  bool EncodeInPieces(size_t piece_bytes, const std::function<bool(std::string_view)>& sink) const&;

  // Ignores the order of keys and the spelling of numbers.
  friend bool operator==(const Json& left, const Json& right) { return left.Equals(right); }

 private:
  friend class json::internal::Decoder;
  friend class json::internal::TreeBuilder;
  class Writer;

  struct Number {
    std::string text;
  };
  struct Raw {
    std::shared_ptr<const std::string> text;  // Never null.
  };

  static bool Widen(bool flag) { return flag; }
  static int64_t Widen(std::signed_integral auto number) { return number; }
  static uint64_t Widen(std::unsigned_integral auto number) { return number; }
  static auto Widen(std::floating_point auto number) { return number; }
  static Json Scalar(bool flag);
  static Json Scalar(int64_t number);
  static Json Scalar(uint64_t number);
  static Json Scalar(float number);
  static Json Scalar(double number);
  static Json FromNumberText(std::string text);

  bool Equals(const Json& other) const;

  // The alternatives stand in the order of Kind.
  std::variant<std::monostate, bool, Number, std::string, std::vector<Json>, std::vector<Member>,
               Raw>
      value_;
  // Of a value fresh from the parser: how many values began before it in the document. Decoding
  // finds the bytes of a RawJson by it.
  size_t ordinal_ = 0;
};

struct Json::Member {
  std::string key;
  Json value;
};

// One {key, value} pair of an object literal.
struct Json::Entry {
  Entry(std::string_view entry_key, Json entry_value)
      : key(entry_key), value(std::move(entry_value)) {}

  std::string_view key;
  mutable Json value;  // Moved out of the literal, so that nesting copies nothing.
};

// A free-form object with sorted keys. As a member of a struct it refuses other kinds of JSON.
using JsonMap = std::map<std::string, Json>;

// An object of the members of `map`, in its order, each moved rather than copied.
Json TakeObject(JsonMap map);

// Shows a value in the messages of failed tests.
void PrintTo(const Json& value, std::ostream* out);

}  // namespace loom

// Formats as compact JSON. Out of line, so that the formatting code is compiled once.
template <>
struct fmt::formatter<loom::Json> : fmt::formatter<fmt::string_view> {
  fmt::format_context::iterator format(const loom::Json& value, fmt::format_context& context) const;
};
