// JSON_FIELDS gives a struct its JSON form. Write it after the struct, in the same namespace:
//
//   struct TaskView : Task {
//     std::string title;
//     std::string note;
//     int64_t retries = 0;
//     std::string operator_;
//     std::string max_tokens;
//     std::string secret;
//   };
//   JSON_FIELDS(TaskView, JSON_BASE(Task), title, OMIT_EMPTY(note, retries), operator_,
//               JSON_KEY(max_tokens, "maxTokens"));
//
// Keys are the members' names less a trailing underscore, in the order listed. A member that is not
// listed is neither written nor read. The struct must be default-constructible. Nothing is compiled
// until the form is used.
#pragma once

#include "base/json/convert.h"
#include "base/json/schema.h"

namespace loom::json::internal {

template <typename T>
Field FieldOf(std::string_view name, const T& member) {
  return Field::Of(name, &member, kCodec<T>, sizeof(T));
}

}  // namespace loom::json::internal

// Takes up to 120 entries.
#define JSON_FIELDS(Type, ...)                                                         \
  template <typename Self = Type>                                                      \
  [[maybe_unused]] const ::loom::json::Schema& JsonSchemaOf(::loom::json::Tag<Type>) { \
    static const ::loom::json::Schema schema = [] {                                    \
      const Self probe = Self();                                                       \
      const std::initializer_list<::loom::json::Field> fields = {                      \
          LOOM_JSON_EACH(LOOM_JSON_FIELD, __VA_ARGS__)};                               \
      return ::loom::json::Schema(&probe, fields);                                     \
    }();                                                                               \
    return schema;                                                                     \
  }                                                                                    \
  static_assert(true)

// These entries are left out when they hold empty text, 0, false, nullopt, null or an empty list or
// map. A Time or a struct is never empty: make it optional.
#define OMIT_EMPTY(...) LOOM_JSON_EACH(LOOM_JSON_OMITTED, __VA_ARGS__)
// A member under another key. May stand inside OMIT_EMPTY.
#define JSON_KEY(member, key) (LOOM_JSON_MEMBER(member).Renamed(key))
// The fields of a base class, or of a member that is a struct, as if they were listed here.
#define JSON_BASE(Base) (::loom::json::internal::FieldOf<Base>("", probe).Embedded())
#define JSON_INLINE(member) (LOOM_JSON_MEMBER(member).Embedded())

// The rest is machinery. An entry is a member's name, or a Field expression in parentheses.
#define LOOM_JSON_MEMBER(member) ::loom::json::internal::FieldOf(#member, probe.member)
#define LOOM_JSON_OMITTED(entry) (LOOM_JSON_FIELD(entry).OmitEmpty())
#define LOOM_JSON_FIELD(entry) LOOM_JSON_SECOND(LOOM_JSON_PROBE entry, LOOM_JSON_MEMBER, )(entry)
#define LOOM_JSON_PROBE(...) , LOOM_JSON_SAME
#define LOOM_JSON_SAME(...) __VA_ARGS__
#define LOOM_JSON_SECOND(...) LOOM_JSON_SECOND_OF(__VA_ARGS__)
#define LOOM_JSON_SECOND_OF(first, second, ...) second

// Applies a macro to each entry. Every rescan unfolds one more step of four entries.
#define LOOM_JSON_EACH(apply, ...) __VA_OPT__(LOOM_JSON_RESCAN(LOOM_JSON_STEP1(apply, __VA_ARGS__)))
#define LOOM_JSON_STEP1(f, entry, ...) f(entry) __VA_OPT__(, LOOM_JSON_STEP2(f, __VA_ARGS__))
#define LOOM_JSON_STEP2(f, entry, ...) f(entry) __VA_OPT__(, LOOM_JSON_STEP3(f, __VA_ARGS__))
#define LOOM_JSON_STEP3(f, entry, ...) f(entry) __VA_OPT__(, LOOM_JSON_STEP4(f, __VA_ARGS__))
#define LOOM_JSON_STEP4(f, entry, ...) \
  f(entry) __VA_OPT__(, LOOM_JSON_AGAIN LOOM_JSON_PARENS(f, __VA_ARGS__))
#define LOOM_JSON_AGAIN() LOOM_JSON_STEP1
#define LOOM_JSON_PARENS ()
#define LOOM_JSON_RESCAN(...) \
  LOOM_JSON_R5(LOOM_JSON_R5(LOOM_JSON_R5(LOOM_JSON_R5(LOOM_JSON_R5(__VA_ARGS__)))))
#define LOOM_JSON_R5(...) \
  LOOM_JSON_R1(LOOM_JSON_R1(LOOM_JSON_R1(LOOM_JSON_R1(LOOM_JSON_R1(__VA_ARGS__)))))
#define LOOM_JSON_R1(...) __VA_ARGS__
