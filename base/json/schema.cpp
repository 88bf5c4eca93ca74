/*
 * Builds the run-time description of a struct and turns objects into Json through it. Fields start
 * out holding addresses inside a probe object; the Schema constructor turns these into offsets,
 * flattens embedded structs and marks members that overlap. Write and Take then go through the
 * resulting list in order, reaching each member by its offset and leaving its conversion to the
 * field's codec.
 */
#include "base/json/schema.h"

#include <algorithm>

namespace loom::json {

Field Field::Of(std::string_view name, const void* member, const Codec& codec, size_t size) {
  // Removes one underscore at most, so id_ becomes id. Name and key remain views of the caller's
  // text, and the codec is kept by address.
  if (name.ends_with('_')) name.remove_suffix(1);
  return {.name = name,
          .key = name,
          .codec = &codec,
          .offset = reinterpret_cast<uintptr_t>(member),
          .size = size};
}

Field Field::OmitEmpty() const {
  Field field = *this;
  field.omit_empty = true;
  return field;
}

Field Field::Renamed(std::string_view new_key) const {
  Field field = *this;
  field.key = new_key;
  return field;
}

Field Field::Embedded() const {
  Field field = *this;
  field.embedded = true;
  return field;
}

Schema::Schema(const void* probe, std::span<const Field> fields) {
  // Looks through the whole outer list, so an outer field wins even over an embedded struct
  // declared before it.
  const auto is_own_key = [fields](std::string_view key) {
    return std::ranges::any_of(
        fields, [key](const Field& field) { return !field.embedded && field.key == key; });
  };
  for (Field field : fields) {
    field.offset -= reinterpret_cast<uintptr_t>(probe);
    if (!field.embedded) {
      fields_.push_back(field);
      continue;
    }
    for (Field inner : field.codec->schema().fields()) {
      // The inner schema's offsets already count from the embedded struct: a member at 8 in a
      // struct embedded at 16 ends up at 24. Its own embedded structs were flattened when it was
      // built.
      inner.offset += field.offset;
      // Between two embedded structs with the same key, the one listed first wins.
      if (!is_own_key(inner.key) && Find(inner.key) == nullptr) fields_.push_back(inner);
    }
  }
  // Compares half-open byte ranges: 8 bytes at 0 and 8 bytes at 8 do not overlap. An unknown size
  // counts as one byte, so two fields at the same address still do.
  const auto overlap = [](const Field& a, const Field& b) {
    return a.offset < b.offset + std::max<size_t>(b.size, 1) &&
           b.offset < a.offset + std::max<size_t>(a.size, 1);
  };
  shared_.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    for (size_t j = 0; j < fields_.size(); ++j) {
      if (i != j && fields_[i].written && fields_[j].written && overlap(fields_[i], fields_[j])) {
        shared_[i] = true;
      }
    }
  }
}

Schema::~Schema() = default;

const Field* Schema::Find(std::string_view key) const {
  const auto found = std::ranges::find(fields_, key, &Field::key);
  return found != fields_.end() ? &*found : nullptr;
}

// Matches only the exact address where a member starts; if several fields start there, the first
// is returned.
const Field* Schema::FindMember(const void* object, const void* member) const {
  const auto found =
      std::ranges::find(fields_, member, [object](const Field& field) { return field.In(object); });
  return found != fields_.end() ? &*found : nullptr;
}

Json Schema::Write(const void* object) const {
  std::vector<Json::Member> members;
  members.reserve(fields_.size());
  for (const Field& field : fields_) {
    const void* member = field.In(object);
    if (!field.written || (field.omit_empty && field.codec->is_empty(member))) continue;
    members.push_back({std::string(field.key), field.codec->write(member)});
  }
  return Json::FromMembers(std::move(members));
}

Json Schema::Take(void* object) const {
  std::vector<Json::Member> members;
  members.reserve(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = fields_[i];
    void* member = field.In(object);
    if (!field.written || (field.omit_empty && field.codec->is_empty(member))) continue;
    const Codec& codec = *field.codec;
    // shared_ runs parallel to fields_, which is why this loop goes by index.
    const bool taken = codec.take != nullptr && !shared_[i];
    members.push_back({std::string(field.key), taken ? codec.take(member) : codec.write(member)});
  }
  return Json::FromMembers(std::move(members));
}

}  // namespace loom::json
