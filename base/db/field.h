// Untyped access to a member of a record, so that the record layer is compiled once rather than
// once per record type.
#pragma once

#include <concepts>
#include <optional>

#include "base/core/result.h"
#include "base/db/value.h"
#include "base/json/convert.h"

namespace loom::db {

enum class Storage { kText, kInteger, kReal, kBoolean, kTime };

// The operations of one member type; each takes the member's address.
struct FieldType {
  Storage storage;
  bool optional;
  const json::Codec* codec;
  Value (*get)(const void* member);
  Result<void> (*set)(Cell cell, void* member);
};

struct Field {
  const FieldType* type;
  void* (*locate)(void* record);

  const void* Locate(const void* record) const { return locate(const_cast<void*>(record)); }
  Value Get(const void* record) const { return type->get(Locate(record)); }
  Result<void> Set(void* record, Cell cell) const { return type->set(cell, locate(record)); }
};

namespace internal {

template <typename T>
inline constexpr Storage kStorageOf = std::same_as<T, bool>    ? Storage::kBoolean
                                      : std::integral<T>       ? Storage::kInteger
                                      : std::floating_point<T> ? Storage::kReal
                                      : std::same_as<T, Time>  ? Storage::kTime
                                                               : Storage::kText;
template <typename T>
inline constexpr Storage kStorageOf<std::optional<T>> = kStorageOf<T>;

template <typename T>
struct CellAccess {
  static Value Get(const void* member) { return Value(*static_cast<const T*>(member)); }
  static Result<void> Set(Cell cell, void* member) {
    return ReadCell(cell, *static_cast<T*>(member));
  }
};

template <Scalar T>
inline constexpr FieldType kFieldType = {
    .storage = kStorageOf<T>,
    .optional = json::internal::kIsA<T, std::optional>,
    .codec = &json::kCodec<T>,
    .get = &CellAccess<T>::Get,
    .set = &CellAccess<T>::Set,
};

template <auto Member>
struct MemberAccess;

template <typename R, typename T, T R::* Member>
struct MemberAccess<Member> {
  using Type = T;
  static void* Locate(void* record) { return &(static_cast<R*>(record)->*Member); }
};

}  // namespace internal

// The Field of a pointer to member.
template <auto Member>
constexpr Field FieldOf() {
  using Access = internal::MemberAccess<Member>;
  return {&internal::kFieldType<typename Access::Type>, &Access::Locate};
}

}  // namespace loom::db
