// Typed decoding, from text or from a Json value.
//
// Keys are matched exactly, and unknown ones are ignored. An absent key leaves its member as it
// was. So does null, except that it empties an optional, a list, a map or a Json. A value of the
// wrong type is a failure (an integer takes no fraction, and no number is read from a string), but
// the other members are still filled.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/json/convert.h"

namespace loom::json {

// Why decoding failed, for callers that word the failure themselves.
struct Problem {
  enum class Kind {
    kSyntax,         // Not JSON at all: malformed, cut short, empty or nested too deep.
    kWrongType,      // Also a number that the member cannot hold.
    kBadValue,       // Refused by Time or by a type's own FromJson.
    kTooManyValues,  // The text holds more values than the caller allowed.
  };

  Kind kind = Kind::kSyntax;
  std::string text;
  // The keys of the struct members that lead to the value, outermost first.
  std::vector<std::string> path;
  Shape expected = Shape::kAny;

  Error ToError() const;
};

// Fill `target`, a value of the codec's type, and give the first problem met. Members that the
// type does not read are passed over unkept. A text of more than `max_values` values (each
// scalar, array and object counts, read or not) stops at the first one too many.
std::optional<Problem> DecodeText(std::string_view text, const Codec& codec, void* target,
                                  size_t max_values = SIZE_MAX);
std::optional<Problem> DecodeValue(const Json& source, const Codec& codec, void* target);

// The most values that a document can hold of which every one goes to a member of the codec's
// type; SIZE_MAX where a list, map, Json or RawJson takes any number.
size_t UsableValues(const Codec& codec);

// JSON text, or a Json value.
template <typename T>
concept Source = std::same_as<T, Json> || std::same_as<T, RawJson> ||
                 std::convertible_to<const T&, std::string_view>;

template <typename T, Source S>
[[nodiscard]] std::optional<Problem> TryDecode(const S& source, T& target) {
  if constexpr (std::same_as<S, Json>) {
    return DecodeValue(source, kCodec<T>, &target);
  } else if constexpr (std::same_as<S, RawJson>) {
    return DecodeText(source.text(), kCodec<T>, &target);
  } else {
    return DecodeText(source, kCodec<T>, &target);
  }
}

// Lays the source over what `target` holds. Lists and maps are replaced whole.
template <typename T>
Result<void> DecodeInto(const Source auto& source, T& target) {
  if (const auto problem = TryDecode(source, target)) return problem->ToError();
  return {};
}

template <typename T>
Result<T> Decode(const Source auto& source) {
  T target = T();
  if (const auto problem = TryDecode(source, target)) return problem->ToError();
  return target;
}

// For stored text whose damage is tolerated: any failure gives `fallback`.
template <typename T>
T DecodeOr(const Source auto& source, T fallback = T()) {
  T target = T();
  if (TryDecode(source, target)) return fallback;
  return target;
}

// Fails where Json::Parse would, with the same error, but builds nothing.
Result<void> Check(std::string_view text);
// Whether `text` is one complete document.
bool IsValid(std::string_view text);

// Whether reading `text` puts U+FFFD in place of something: broken UTF-8, or an escaped surrogate
// without its partner.
bool RepairsText(std::string_view text);
// Whether reading a member `key` of the object `document` did so: the text of that member, not
// only some other part of the document. False for a document that is no object.
bool MemberRepairsText(std::string_view document, std::string_view key);

}  // namespace loom::json
