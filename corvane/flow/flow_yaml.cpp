#include "corvane/flow/flow_yaml.h"

#include <algorithm>
#include <array>
#include <deque>
#include <spanstream>
#include <unordered_map>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace loom::corvane::flow {
namespace {

// Flows are a handful of nodes of a few keys each, some tens of entries in all. A document is
// counted as it is built, and refused at this many entries: thousands of fully written nodes, a few
// megabytes of entries.
constexpr size_t kMostEntries = 100'000;

enum class Kind : uint8_t { kNull, kScalar, kSequence, kMap };

// One entry of a document. The library's own tree costs some hundreds of bytes an entry, and holds
// its texts so that a reader can only copy them; this one costs under a hundred, and gives them up.
struct Entry {
  Kind kind;
  bool aliased = false;  // Named again by an alias, so that what it holds may be read twice.
  YAML::Mark mark;
  std::string text;             // Of a scalar.
  std::vector<uint32_t> items;  // Of a sequence; of a mapping, each key followed by its value.
};

// Builds a document from the library's event parser, as its own loader would: a mapping keeps each
// key, repeated ones too, and an alias stands for the entry that its anchor names. Stops at the
// bound, by throwing as the library does.
class Builder : public YAML::EventHandler {
 public:
  explicit Builder(std::deque<Entry>& entries) : entries_(entries) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Add(mark, anchor, Kind::kNull);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Count(mark);
    // The parser names only anchors that it has met; any other is refused, not looked up.
    if (anchor == YAML::NullAnchor || anchor > anchors_.size())
      throw YAML::Exception(mark, "the referenced anchor is not defined");
    const uint32_t named = anchors_[anchor - 1];
    entries_[named].aliased = true;
    Place(named);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    // A copy of the scanner's text, which grew as it was read, is no longer than the text.
    entries_[Add(mark, anchor, Kind::kScalar)].text = value;
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back(Add(mark, anchor, Kind::kSequence));
  }
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back(Add(mark, anchor, Kind::kMap));
  }
  void OnMapEnd() override { open_.pop_back(); }

 private:
  uint32_t Add(const YAML::Mark& mark, YAML::anchor_t anchor, Kind kind) {
    Count(mark);
    const auto added = static_cast<uint32_t>(entries_.size());
    entries_.push_back({.kind = kind, .mark = mark});
    // An anchor names its entry from the start, so that an alias within it names it too.
    if (anchor != YAML::NullAnchor) {
      if (anchors_.size() < anchor) anchors_.resize(anchor);
      anchors_[anchor - 1] = added;
    }
    Place(added);
    return added;
  }

  // In the entry that is open, in the order met: a mapping's keys and values alternate.
  void Place(uint32_t entry) {
    if (!open_.empty()) entries_[open_.back()].items.push_back(entry);
  }

  void Count(const YAML::Mark& mark) {
    if (++counted_ > kMostEntries)
      throw YAML::Exception(mark,
                            fmt::format("document contains more than {} entries", kMostEntries));
  }

  std::deque<Entry>& entries_;
  std::vector<uint32_t> anchors_;  // The entry of each anchor, which the parser numbers from 1.
  std::vector<uint32_t> open_;
  size_t counted_ = 0;
};

// An entry as reached from the document's root, or none where a member is absent.
struct Place {
  Entry* entry = nullptr;
  bool shared = false;  // Reached also another way, through an alias of it or of what holds it.

  bool IsNull() const { return entry == nullptr || entry->kind == Kind::kNull; }
  YAML::Mark Mark() const { return entry ? entry->mark : YAML::Mark::null_mark(); }
  Place Item(uint32_t index, std::deque<Entry>& entries) const {
    Entry& item = entries[entry->items[index]];
    return {&item, shared || item.aliased};
  }
};

// Reads the parts of one document. Like the library, it reports a wrong shape by throwing.
class Reader {
 public:
  // Aliases let a short text stand for a vast one, so what is read is counted. A document without
  // them reads fewer bytes of text and keys than it holds; past that, aliases may add a little, but
  // not make a long text into many, each copied through the graph and its summary.
  Reader(std::deque<Entry>& entries, size_t document_bytes)
      : entries_(entries), allowance_(document_bytes + 65'536) {}

  FlowYAML Flow() {
    Place root;
    if (!entries_.empty()) root = {&entries_.front(), entries_.front().aliased};
    return {Text(root, "name"), Text(root, "description"), List(root, "nodes", &Reader::Node)};
  }

 private:
  NodeYAML Node(const Place& node) {
    return {.id = Text(node, "id"),
            .type = Text(node, "type"),
            .agent = Text(node, "agent"),
            .approver = Text(node, "approver"),
            .on_approve = Text(node, "on_approve"),
            .on_reject = Text(node, "on_reject"),
            .next = Text(node, "next"),
            .on_complete = Text(node, "on_complete"),
            .description = Text(node, "description"),
            .conditions = List(node, "conditions", &Reader::Condition)};
  }

  ConditionDef Condition(const Place& node) { return {Text(node, "when"), Text(node, "next")}; }

  // A text that nothing else reaches is taken rather than copied.
  std::string Text(const Place& map, const char* key) {
    const Place value = Member(map, key);
    if (value.IsNull()) return "";
    Expect(value.entry->kind == Kind::kScalar, value, fmt::format("{} must be a text", key));
    Spend(value.entry->text.size(), value);
    return value.shared ? value.entry->text : std::move(value.entry->text);
  }

  template <typename T>
  std::vector<T> List(const Place& map, const char* key, T (Reader::*read)(const Place&)) {
    const Place value = Member(map, key);
    Expect(value.IsNull() || value.entry->kind == Kind::kSequence, value,
           fmt::format("{} must be a list", key));
    std::vector<T> items;
    if (value.IsNull()) return items;
    for (uint32_t n = 0; n < value.entry->items.size(); ++n)
      items.push_back((this->*read)(value.Item(n, entries_)));
    return items;
  }

  // The value of the first key that is this text; none when there is none.
  Place Member(const Place& map, std::string_view key) {
    Spend(1, map);
    if (map.IsNull()) return map;
    Expect(map.entry->kind == Kind::kMap, map, "expected a mapping");
    // A mapping that is read more than once, as aliases may have it read many thousands of times,
    // is looked through once for every name that is read from it.
    const uint32_t at = map.shared ? Find(*map.entry, key) : Look(*map.entry, key);
    return at == kAbsent ? Place{} : map.Item(at, entries_);
  }

  static constexpr uint32_t kAbsent = UINT32_MAX;
  static constexpr std::array<std::string_view, 13> kNames = {
      "name",       "description", "nodes", "id",          "type",       "agent", "approver",
      "on_approve", "on_reject",   "next",  "on_complete", "conditions", "when"};

  // The place in a mapping's items of the value of the first key that is this text.
  uint32_t Look(const Entry& map, std::string_view key) const {
    const std::vector<uint32_t>& items = map.items;
    for (uint32_t n = 0; n + 1 < items.size(); n += 2) {
      const Entry& written = entries_[items[n]];
      if (written.kind == Kind::kScalar && written.text == key) return n + 1;
    }
    return kAbsent;
  }

  // As Look, from what one look through the mapping found of each name.
  uint32_t Find(const Entry& map, std::string_view key) {
    const size_t name = std::ranges::find(kNames, key) - kNames.begin();
    if (name == kNames.size()) return Look(map, key);
    auto [found, added] = looked_up_.try_emplace(&map);
    std::array<uint32_t, kNames.size()>& places = found->second;
    if (added) {
      places.fill(kAbsent);
      const std::vector<uint32_t>& items = map.items;
      for (uint32_t n = 0; n + 1 < items.size(); n += 2) {
        const Entry& written = entries_[items[n]];
        if (written.kind != Kind::kScalar) continue;
        const size_t named = std::ranges::find(kNames, written.text) - kNames.begin();
        if (named < kNames.size() && places[named] == kAbsent) places[named] = n + 1;
      }
    }
    return places[name];
  }

  void Spend(size_t amount, const Place& where) {
    Expect(amount <= allowance_, where, "document contains excessive aliasing");
    allowance_ -= amount;
  }

  static void Expect(bool holds, const Place& where, const std::string& complaint) {
    if (!holds) throw YAML::Exception(where.Mark(), complaint);
  }

  std::deque<Entry>& entries_;
  size_t allowance_;
  // Of each mapping read more than once, where the value of each name lies in its items.
  std::unordered_map<const Entry*, std::array<uint32_t, kNames.size()>> looked_up_;
};

}  // namespace

Result<FlowYAML> DecodeFlowYAML(std::string_view text) {
  try {
    // Read where it lies: a long definition is not copied into a text and a stream first.
    std::ispanstream stream(std::span(text.data(), text.size()));
    std::deque<Entry> entries;
    Builder builder(entries);
    YAML::Parser(stream).HandleNextDocument(builder);
    return Reader(entries, text.size()).Flow();
  } catch (const YAML::Exception& failure) {
    return Errorf("yaml unmarshal: {}", failure.what());
  }
}

}  // namespace loom::corvane::flow
