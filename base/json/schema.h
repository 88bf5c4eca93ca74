// Types described at run time, so that encoding, decoding, request binding and the configuration
// loader are each compiled once rather than once per struct. Feature code needs none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/json/value.h"

namespace loom::json {

class Schema;

enum class Shape {
  kBool,
  kInteger,
  kFloat,
  kString,
  kTime,
  kDuration,
  kAny,  // Json
  kRaw,
  kOptional,
  kList,
  kMap,
  kStruct,
  kCustom,
  kEncodedObject,  // An object kept as its text (EncodedObject).
};

// The operations of one C++ type. Each takes the address of a value of that type.
struct Codec {
  Shape shape;
  Json (*write)(const void* value);
  // The same value, moving the texts out of `value`, which is left valid but unspecified. Null
  // where the type has nothing to move; `write` serves then.
  Json (*take)(void* value) = nullptr;
  // Whether OMIT_EMPTY leaves the value out.
  bool (*is_empty)(const void* value);
  // kInteger and kFloat: stores the number if the type can hold it.
  bool (*set_number)(std::string_view text, void* value) = nullptr;
  // kOptional, kList and kMap: the type inside, how to empty the container, and how to add a
  // default element (under `key` in a map, which takes it) and get its address.
  const Codec* element = nullptr;
  void (*clear)(void* value) = nullptr;
  void* (*add)(void* value, std::string key) = nullptr;
  // kList and kMap, and kOptional of one: how many entries the value holds, counted where they lie.
  size_t (*count)(const void* value) = nullptr;
  // kStruct.
  const Schema& (*schema)() = nullptr;
  // kCustom; null for a type that can only be written.
  Result<void> (*read)(const Json& source, void* value) = nullptr;
  // kString: the target is text that the string is appended to as its JSON encoding, quotes and
  // all, rather than a string that takes it.
  bool appends_encoding = false;
};

// One member of a struct.
struct Field {
  std::string_view name;  // As declared, less a trailing underscore.
  std::string_view key;   // In JSON.
  const Codec* codec;
  // From the start of the struct. Until a Schema takes the field, the address inside the probe.
  uintptr_t offset;
  size_t size = 0;  // Of the member; 0 where it is not known.
  bool omit_empty = false;
  bool written = true;
  bool read = true;
  bool embedded = false;  // A struct whose fields count as the outer struct's own.

  // The texts must outlive the field. `member` lies in the probe that the Schema is given.
  static Field Of(std::string_view name, const void* member, const Codec& codec, size_t size = 0);
  Field OmitEmpty() const;
  Field Renamed(std::string_view new_key) const;
  Field Embedded() const;

  void* In(void* object) const { return static_cast<char*>(object) + offset; }
  const void* In(const void* object) const { return static_cast<const char*>(object) + offset; }
};

// The JSON form of a struct. Immutable, and so safe to share between threads.
class Schema {
 public:
  // `probe` is any instance of the struct; it is used only to measure where the members lie. The
  // fields of embedded structs are spliced in, except where the outer struct has the same key.
  Schema(const void* probe, std::span<const Field> fields);
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  ~Schema();

  const std::vector<Field>& fields() const { return fields_; }
  // These give null when there is no such field.
  const Field* Find(std::string_view key) const;
  const Field* FindMember(const void* object, const void* member) const;

  Json Write(const void* object) const;
  // Write's value, with the texts of the written fields moved out of `object` rather than copied.
  Json Take(void* object) const;

 private:
  std::vector<Field> fields_;
  // Whether the field's member is also written, in whole or in part, by another field, and so is
  // copied by Take rather than moved out before the other is written.
  std::vector<bool> shared_;
};

// The extension point. A struct T has a JSON form when argument-dependent lookup (in T's namespace
// or in this one) finds
//
//   const json::Schema& JsonSchemaOf(json::Tag<T>);
//
// JSON_FIELDS defines that for one struct; the record layer defines it for all records.
template <typename T>
struct Tag {};

template <typename T>
concept Described = requires { JsonSchemaOf(Tag<T>()); };

template <Described T>
const Schema& SchemaOf() {
  return JsonSchemaOf(Tag<T>());
}

}  // namespace loom::json
