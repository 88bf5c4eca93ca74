// The C++ types that have a JSON form:
//
//   bool, integers, float, double, std::string
//   Time                          RFC 3339 text
//   Duration                      nanoseconds
//   Json, RawJson                 anything
//   std::optional<T>              null when absent; optional<optional<T>> tells absent from null
//   std::vector<T>                an array, [] when empty
//   std::map<std::string, T>      an object with sorted keys
//   a struct with JSON_FIELDS, a record
//   a type with `Json ToJson() const` and, to be read, `static Result<T> FromJson(const Json&)`
//
// Other ranges and maps, and std::string_view, can be written but not read.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/core/time.h"
#include "base/json/raw.h"
#include "base/json/schema.h"
#include "base/json/value.h"

namespace loom::json {

// Gives C++ types their JSON form in two ways. The Convert specializations build a Json from a
// value, Write from a const reference and Take from an rvalue whose contents may be moved out.
// MakeCodec describes a type at run time: a Shape and pointers to the functions of Operations,
// which work on untyped addresses. Codecs of containers point to the codec of their element
// through kCodec, and that of a struct points to its schema. The concepts exclude one another, so
// that a type with ToJson is treated by that alone.
template <typename T>
concept Custom = requires(const T& value) { value.ToJson(); };

namespace internal {

template <typename T>
concept PlainStruct = !Custom<T> && Described<T>;

// Strings have begin() and end() as well; the string_view test keeps them from being treated as
// lists.
template <typename T>
concept Range = !Custom<T> && !Described<T> && !std::convertible_to<const T&, std::string_view> &&
                requires(const T& range) { range.begin() != range.end(); };

template <typename T>
concept MapLike = Range<T> && requires { typename T::mapped_type; };

// Requires items that have a JSON form themselves, so that a vector of an unsupported type is not
// convertible either.
template <typename T>
concept ListLike =
    Range<T> && !MapLike<T> && std::convertible_to<const typename T::value_type&, Json>;

// Whether T is an instance of Template, whatever its arguments: true for std::vector<int> and
// std::vector.
template <typename T, template <typename...> typename Template>
inline constexpr bool kIsA = false;
template <template <typename...> typename Template, typename... Args>
inline constexpr bool kIsA<Template<Args...>, Template> = true;

// Whether the items of a T given as an rvalue can be moved out: it owns them.
template <typename T>
inline constexpr bool kOwnsItems =
    (kIsA<T, std::vector> && !std::same_as<T, std::vector<bool>>) || kIsA<T, std::map>;

// An object of `members` in the order of their keys.
Json SortedObject(std::vector<Json::Member> members);

}  // namespace internal

template <>
struct Convert<Time> {
  static Json Write(const Time& time);
  static Json Take(Time&& time) { return Write(time); }
};

template <>
struct Convert<Duration> {
  static Json Write(const Duration& duration) { return duration.count(); }
  // A count owns no memory, so there is nothing to move.
  static Json Take(Duration&& duration) { return Write(duration); }
};

template <Custom T>
struct Convert<T> {
  static Json Write(const T& value) { return value.ToJson(); }
  // The move lets a type provide a ToJson for rvalues that gives up its contents; a const ToJson
  // is called just as well.
  static Json Take(T&& value) { return std::move(value).ToJson(); }
};

template <internal::PlainStruct T>
struct Convert<T> {
  static Json Write(const T& value) { return SchemaOf<T>().Write(&value); }
  static Json Take(T&& value) { return SchemaOf<T>().Take(&value); }
};

template <std::convertible_to<Json> T>
struct Convert<std::optional<T>> {
  // An optional that holds an empty optional is also written as null. IsEmpty tells the two apart,
  // as it looks only at the outer one.
  static Json Write(const std::optional<T>& value) { return value ? Json(*value) : Json(); }
  static Json Take(std::optional<T>&& value) { return value ? Json(std::move(*value)) : Json(); }
};

template <internal::ListLike T>
struct Convert<T> {
  static Json Write(const T& range) {
    Json list = Json::Array();
    for (const auto& item : range) list.Push(item);
    return list;
  }
  static Json Take(T&& range) {
    // Other ranges may be views of items that belong to someone else, and moving from those would
    // empty them, so they are copied.
    if constexpr (!internal::kOwnsItems<T>) {
      return Write(range);
    } else {
      std::vector<Json> items;
      items.reserve(range.size());
      // A plain reference cannot bind to the temporary proxies of std::vector<bool>, which is why
      // kOwnsItems leaves that type out.
      for (auto& item : range) items.emplace_back(std::move(item));
      return items;
    }
  }
};

template <internal::MapLike T>
struct Convert<T> {
  static Json Write(const T& map) {
    std::vector<Json::Member> members;
    // Keys become text, so a map keyed by integers writes 10 as "10". SortedObject then sets the
    // order, as the map itself may be unordered.
    for (const auto& [key, value] : map) members.push_back({fmt::to_string(key), value});
    return internal::SortedObject(std::move(members));
  }
  static Json Take(T&& map) {
    if constexpr (!internal::kOwnsItems<T>) {
      return Write(map);
    } else {
      std::vector<Json::Member> members;
      members.reserve(map.size());
      // The keys of a map are const, so only the values are moved.
      for (auto& [key, value] : map) members.push_back({fmt::to_string(key), std::move(value)});
      return internal::SortedObject(std::move(members));
    }
  }
};

namespace internal {

// Declared ahead because kCodec and MakeCodec need each other: the codec of a vector points to
// kCodec of its items.
template <typename T>
constexpr Codec MakeCodec();

}  // namespace internal

// Being an inline variable, it is one object per type in the whole program, so its address can be
// stored in `element`.
template <typename T>
inline constexpr Codec kCodec = internal::MakeCodec<T>();

namespace internal {

// The functions that a Codec points to.
template <typename T>
struct Operations {
  // The cast is unchecked: `value` must be the address of a T, the type for which the codec was
  // made.
  static T& Cast(void* value) { return *static_cast<T*>(value); }

  static Json Write(const void* value) {
    if constexpr (std::same_as<T, std::string>) {
      // A long one keeps room, so that its JSON can be written where its copy lies.
      return CopyWithRoom(*static_cast<const std::string*>(value));
    } else {
      return *static_cast<const T*>(value);
    }
  }

  static Json Take(void* value) { return Json(std::move(Cast(value))); }

  static bool IsEmpty(const void* address) {
    [[maybe_unused]] const T& value = *static_cast<const T*>(address);
    if constexpr (std::same_as<T, Json>) {
      // Null, [] and {} are empty, but a Json that holds "", 0 or false is not.
      return value.IsNull() || ((value.IsArray() || value.IsObject()) && value.empty());
    } else if constexpr (kIsA<T, std::optional>) {
      return !value.has_value();
    } else if constexpr (std::is_arithmetic_v<T> || std::same_as<T, Duration>) {
      return value == T();
    } else if constexpr (requires { bool{value.empty()}; }) {
      return value.empty();
    } else {
      // A type with no empty() that gives a bool is never empty, even if all its fields are.
      return false;
    }
  }

  // Parses into a local, so a failure leaves the target as it was. The whole text must be a number
  // that fits T: for an int, "1.5" stops at the dot and fails, and for an int8_t, "300" is out of
  // range.
  static bool SetNumber(std::string_view text, void* value) {
    T number = 0;
    const char* const end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, number);
    if (parsed.ec != std::errc() || parsed.ptr != end) return false;
    Cast(value) = number;
    return true;
  }

  static void Clear(void* value) { Cast(value) = T(); }

  // Makes an element and returns its address for the caller to fill. In a vector, the address
  // lasts only until the next Add, which may move the items. A map key that occurs again gives the
  // element already there, and an optional replaces its value.
  static void* Add(void* value, [[maybe_unused]] std::string key) {
    if constexpr (kIsA<T, std::optional>) {
      return &Cast(value).emplace();
    } else if constexpr (kIsA<T, std::vector>) {
      return &Cast(value).emplace_back();
    } else {
      return &Cast(value)[std::move(key)];
    }
  }

  static size_t Count(const void* address) {
    const T& value = *static_cast<const T*>(address);
    // Counts the items of the list or map inside, with 0 when it is absent.
    if constexpr (kIsA<T, std::optional>) {
      return value ? value->size() : 0;
    } else {
      return value.size();
    }
  }

  static Result<void> Read(const Json& source, void* value) {
    // Read into a separate value first, so that a failure does not touch the target.
    Result<T> read = T::FromJson(source);
    if (!read) return read.error();
    Cast(value) = *std::move(read);
    return {};
  }
};

template <typename T>
consteval Shape ShapeOf() {
  if constexpr (kIsA<T, std::map>) {
    // Only text keys can be read back. A map with integer keys becomes kCustom: it can be written
    // but gets no `add`.
    return std::same_as<typename T::key_type, std::string> ? Shape::kMap : Shape::kCustom;
  }
  // The order matters: bool is also integral, and std::vector<bool> is also a vector, but its
  // items have no address that Add could return.
  return std::same_as<T, bool>                ? Shape::kBool
         : std::integral<T>                   ? Shape::kInteger
         : std::floating_point<T>             ? Shape::kFloat
         : std::same_as<T, std::string>       ? Shape::kString
         : std::same_as<T, Time>              ? Shape::kTime
         : std::same_as<T, Duration>          ? Shape::kDuration
         : std::same_as<T, Json>              ? Shape::kAny
         : std::same_as<T, RawJson>           ? Shape::kRaw
         : std::same_as<T, std::vector<bool>> ? Shape::kCustom
         : kIsA<T, std::optional>             ? Shape::kOptional
         : kIsA<T, std::vector>               ? Shape::kList
         : PlainStruct<T>                     ? Shape::kStruct
                                              : Shape::kCustom;
}

template <typename T>
constexpr Codec MakeCodec() {
  static_assert(std::convertible_to<const T&, Json>, "no JSON form: is JSON_FIELDS missing?");
  using Ops = Operations<T>;
  constexpr Shape kShape = ShapeOf<T>();
  Codec codec{.shape = kShape, .write = &Ops::Write, .is_empty = &Ops::IsEmpty};
  if constexpr (Takeable<T> || std::same_as<T, Json> || std::same_as<T, std::string> ||
                std::same_as<T, RawJson>) {
    codec.take = &Ops::Take;
  }
  if constexpr (kShape == Shape::kInteger || kShape == Shape::kFloat) {
    codec.set_number = &Ops::SetNumber;
  } else if constexpr (kShape == Shape::kStruct) {
    // The function is stored, not called, so making the codec does not build the schema.
    codec.schema = &SchemaOf<T>;
  } else if constexpr (kShape == Shape::kMap) {
    codec.element = &kCodec<typename T::mapped_type>;
  } else if constexpr (kShape == Shape::kOptional || kShape == Shape::kList) {
    codec.element = &kCodec<typename T::value_type>;
  } else if constexpr (requires { &T::FromJson; }) {
    // Set only for a type with FromJson; other custom types can be written but not read.
    codec.read = &Ops::Read;
  }
  if constexpr (kShape == Shape::kOptional || kShape == Shape::kList || kShape == Shape::kMap) {
    // Clear resets the whole container to its default, and Add then creates the elements one at a
    // time.
    codec.clear = &Ops::Clear;
    codec.add = &Ops::Add;
  }
  if constexpr (kShape == Shape::kList || kShape == Shape::kMap) {
    codec.count = &Ops::Count;
  } else if constexpr (kShape == Shape::kOptional) {
    constexpr Shape kInner = ShapeOf<typename T::value_type>();
    // The inner shape is tested first because Count calls size() on the held value, which would
    // not compile for an optional integer.
    if constexpr (kInner == Shape::kList || kInner == Shape::kMap) codec.count = &Ops::Count;
  }
  return codec;
}

}  // namespace internal
}  // namespace loom::json
