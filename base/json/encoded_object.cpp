#include "base/json/encoded_object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/json/decode.h"
#include "base/json/object_members.h"

namespace loom::json {

std::string EncodedObject::Take() && {
  if (text_.empty()) return "{}";
  return std::exchange(text_, {});
}

Json EncodedObject::ToJson() const {
  return text_.empty() ? Json::Object() : Json::ParseOrNull(text_);
}

void EncodedObject::Settle(bool in_order, bool repeats_inside) {
  if (in_order && !repeats_inside) return;
  if (!repeats_inside && SortMembers()) return;
  // The text is let go of once read, and the map once written.
  JsonMap map = DecodeOr<JsonMap>(std::exchange(text_, {}));
  text_ = TakeObject(std::move(map)).Encode();
}

bool EncodedObject::SortMembers() {
  if (text_.size() > std::numeric_limits<uint32_t>::max()) return false;
  // A member as a few numbers, so that an object of many short members is sorted in far less room
  // than its text; a key with escapes is read aside, and compared as read.
  struct Place {
    uint32_t begin;
    uint32_t size;
    uint32_t key_size;
    uint32_t read_key;  // 1 + its index among the keys read aside, or 0 where it reads as written.
  };
  std::vector<Place> places;
  std::vector<std::string> read_keys;
  size_t count = 0;
  for (ObjectMembers members(text_); members.Next();) ++count;
  places.reserve(count);
  for (ObjectMembers members(text_); const auto member = members.Next();) {
    Place place{.begin = static_cast<uint32_t>(member->begin),
                .size = static_cast<uint32_t>(member->end - member->begin),
                .key_size = static_cast<uint32_t>(member->key.size()),
                .read_key = 0};
    if (member->key.find('\\') != std::string_view::npos) {
      read_keys.push_back(member->Key());
      place.read_key = static_cast<uint32_t>(read_keys.size());
    }
    places.push_back(place);
  }
  const auto key = [&](const Place& place) -> std::string_view {
    if (place.read_key != 0) return read_keys[place.read_key - 1];
    return std::string_view(text_).substr(place.begin + 1, place.key_size);
  };
  // Of two equal keys the later holds, as in a map.
  std::ranges::sort(places, [&](const Place& left, const Place& right) {
    const int order = key(left).compare(key(right));
    return order != 0 ? order < 0 : left.begin > right.begin;
  });
  // Of two equal keys the first, which is the later, is kept.
  const auto kept = std::ranges::unique(
      places, [&](const Place& left, const Place& right) { return key(left) == key(right); });
  places.erase(kept.begin(), kept.end());
  if (places.empty()) return true;
  // The longest member is moved where it lies, and the others copied around it, so that one long
  // member is not held twice.
  const auto longest = std::ranges::max_element(places, {}, &Place::size) - places.begin();
  // `open`, then the members from `from` to `to`, each followed by a comma.
  const auto joined = [&](std::string_view open, auto from, auto to) {
    size_t size = open.size();
    for (auto place = from; place != to; ++place) size += place->size + 1;
    std::string text;
    text.reserve(size);
    text += open;
    for (auto place = from; place != to; ++place) {
      text.append(text_, place->begin, place->size);
      text += ',';
    }
    return text;
  };
  const std::string before = joined("{", places.begin(), places.begin() + longest);
  std::string after = joined(",", places.begin() + longest + 1, places.end());
  after.back() = '}';
  const Place& moved = places[longest];
  std::memmove(text_.data() + before.size(), text_.data() + moved.begin, moved.size);
  std::memcpy(text_.data(), before.data(), before.size());
  std::memcpy(text_.data() + before.size() + moved.size, after.data(), after.size());
  text_.resize(before.size() + moved.size + after.size());
  return true;
}

}  // namespace loom::json
