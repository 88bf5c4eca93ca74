#include "base/json/encoded_object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <span>
#include <tuple>
#include <utility>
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

namespace {

// The members of an object that repeats a key, by their places among its members: each first of
// its key, written with the value of the last, and those after it, left out. Places in the text
// are counted from the object's beginning.
struct Repeats {
  struct Replaced {
    uint32_t index;
    uint32_t value_begin;
    uint32_t value_end;
  };
  std::vector<Replaced> replaced;
  std::vector<uint32_t> dropped;
};

// Of `object`, the text of an object of less than 4 GiB, its repeated keys. Its keys are first
// told apart by digest, a few bytes for each however many it has; only those alike in digest are
// looked at again, as a few numbers each, and compared (a key with escapes as read, aside).
Repeats FindRepeats(std::string_view object) {
  std::vector<uint64_t> digests;
  for (ObjectMembers members(object); const auto member = members.Next();) {
    digests.push_back(std::hash<std::string>()(member->Key()));
  }
  std::vector<uint32_t> order(digests.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, {}, [&](uint32_t index) { return std::pair(digests[index], index); });
  std::vector<uint32_t> alike;
  for (size_t at = 0; at < order.size();) {
    size_t to = at + 1;
    while (to < order.size() && digests[order[to]] == digests[order[at]]) ++to;
    if (to - at > 1) alike.insert(alike.end(), order.begin() + at, order.begin() + to);
    at = to;
  }
  std::vector<uint64_t>().swap(digests);
  std::vector<uint32_t>().swap(order);
  std::ranges::sort(alike);

  struct Read {
    uint32_t index;
    uint32_t key_begin;
    uint32_t key_size;
    uint32_t read_key;  // 1 + its index among the keys read aside, or 0 where it reads as written.
    uint32_t value_begin;
    uint32_t value_end;
  };
  std::vector<Read> read;
  read.reserve(alike.size());
  std::vector<std::string> read_keys;
  uint32_t index = 0;
  auto next = alike.begin();
  for (ObjectMembers members(object); const auto member = members.Next(); ++index) {
    if (next == alike.end()) break;
    if (*next != index) continue;
    ++next;
    Read one{.index = index,
             .key_begin = static_cast<uint32_t>(member->begin + 1),
             .key_size = static_cast<uint32_t>(member->key.size()),
             .read_key = 0,
             .value_begin = static_cast<uint32_t>(member->end - member->value.size()),
             .value_end = static_cast<uint32_t>(member->end)};
    if (member->key.find('\\') != std::string_view::npos) {
      read_keys.push_back(member->Key());
      one.read_key = static_cast<uint32_t>(read_keys.size());
    }
    read.push_back(one);
  }
  std::vector<uint32_t>().swap(alike);
  const auto key = [&](const Read& one) -> std::string_view {
    if (one.read_key != 0) return read_keys[one.read_key - 1];
    return object.substr(one.key_begin, one.key_size);
  };
  std::ranges::sort(read, [&](const Read& left, const Read& right) {
    const int order = key(left).compare(key(right));
    return order != 0 ? order < 0 : left.index < right.index;
  });
  Repeats repeats;
  for (size_t at = 0; at < read.size();) {
    size_t to = at + 1;
    while (to < read.size() && key(read[to]) == key(read[at])) ++to;
    if (to - at > 1) {
      repeats.replaced.push_back({.index = read[at].index,
                                  .value_begin = read[to - 1].value_begin,
                                  .value_end = read[to - 1].value_end});
      for (size_t later = at + 1; later < to; ++later) repeats.dropped.push_back(read[later].index);
    }
    at = to;
  }
  std::ranges::sort(repeats.replaced, {}, &Repeats::Replaced::index);
  std::ranges::sort(repeats.dropped);
  return repeats;
}

// Appends the value of `text` from `begin` to `end` to `out`, each object among `repeating`, the
// sorted places of the objects that may repeat a key, with one member for each key, in the place
// of the first and with the value of the last, as a tree of it keeps them. The rest is copied as
// it stands.
void AppendMerged(std::string_view text, size_t begin, size_t end,
                  std::span<const size_t> repeating, std::string& out) {
  const auto inside = std::ranges::lower_bound(repeating, begin);
  if (inside == repeating.end() || *inside >= end) {
    out += text.substr(begin, end - begin);
    return;
  }
  if (text[begin] == '[') {
    out += '[';
    for (size_t at = begin + 1; at + 1 < end;) {
      const size_t item_end = ValueEnd(text, at);
      AppendMerged(text, at, item_end, repeating, out);
      at = item_end;
      if (at + 1 < end && text[at] == ',') {
        out += ',';
        ++at;
      }
    }
    out += ']';
    return;
  }
  const std::string_view object = text.substr(begin, end - begin);
  const Repeats repeats = *inside == begin ? FindRepeats(object) : Repeats();
  out += '{';
  uint32_t index = 0;
  bool first = true;
  auto replaced = repeats.replaced.begin();
  for (ObjectMembers members(object); const auto member = members.Next(); ++index) {
    if (std::ranges::binary_search(repeats.dropped, index)) continue;
    if (!first) out += ',';
    first = false;
    const size_t value_at = member->end - member->value.size();
    out += object.substr(member->begin, value_at - member->begin);  // The key and its colon.
    std::pair<size_t, size_t> value = {value_at, member->end};
    if (replaced != repeats.replaced.end() && replaced->index == index) {
      value = {replaced->value_begin, replaced->value_end};
      ++replaced;
    }
    AppendMerged(text, begin + value.first, begin + value.second, repeating, out);
  }
  out += '}';
}

}  // namespace

void EncodedObject::Settle(bool in_order, std::vector<size_t> repeating) {
  if (!repeating.empty() && text_.size() <= std::numeric_limits<uint32_t>::max()) {
    // Merged as the text that it is, with no value made of any of it.
    std::ranges::sort(repeating);
    std::string merged;
    merged.reserve(text_.size());
    AppendMerged(text_, 0, text_.size(), repeating, merged);
    text_ = std::move(merged);
    repeating.clear();
  }
  if (repeating.empty() && (in_order || SortMembers())) return;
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
