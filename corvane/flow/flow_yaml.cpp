#include "corvane/flow/flow_yaml.h"

#include <spanstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace loom::corvane::flow {
namespace {

// Flows are a handful of nodes of a few keys each, some tens of entries in all. The library's tree
// costs some hundreds of bytes an entry, so a document is counted before it is built: this many
// entries, thousands of fully written nodes, costs the tree a few tens of megabytes.
constexpr size_t kMostEntries = 100'000;

// Counts a document's entries as the library's event parser meets them, which builds no tree, and
// stops at the bound.
class EntryCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { Count(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { Count(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                const std::string&) override {
    Count(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Count(mark);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    Count(mark);
  }
  void OnMapEnd() override {}

 private:
  void Count(const YAML::Mark& mark) {
    if (++entries_ > kMostEntries)
      throw YAML::Exception(mark,
                            fmt::format("document contains more than {} entries", kMostEntries));
  }

  size_t entries_ = 0;
};

// Reads the parts of one document. Like the library, it reports a wrong shape by throwing.
class Reader {
 public:
  // Aliases let a short text stand for a vast one, so what is read is counted. A document without
  // them reads fewer bytes of text and keys than it holds; past that, aliases may add a little, but
  // not make a long text into many, each copied through the graph and its summary.
  explicit Reader(size_t document_bytes) : allowance_(document_bytes + 65'536) {}

  FlowYAML Flow(const YAML::Node& root) {
    return {Text(root, "name"), Text(root, "description"), List(root, "nodes", &Reader::Node)};
  }

 private:
  NodeYAML Node(const YAML::Node& node) {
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

  ConditionDef Condition(const YAML::Node& node) {
    return {Text(node, "when"), Text(node, "next")};
  }

  std::string Text(const YAML::Node& map, const char* key) {
    const YAML::Node value = Member(map, key);
    if (value.IsNull()) return "";
    Expect(value.IsScalar(), value, fmt::format("{} must be a text", key));
    Spend(value.Scalar().size(), value);
    return value.Scalar();
  }

  template <typename T>
  std::vector<T> List(const YAML::Node& map, const char* key,
                      T (Reader::*read)(const YAML::Node&)) {
    const YAML::Node value = Member(map, key);
    Expect(value.IsNull() || value.IsSequence(), value, fmt::format("{} must be a list", key));
    std::vector<T> items;
    for (const YAML::Node& item : value) items.push_back((this->*read)(item));
    return items;
  }

  // Null when it is absent.
  YAML::Node Member(const YAML::Node& map, const char* key) {
    Spend(1, map);
    if (map.IsNull()) return map;
    Expect(map.IsMap(), map, "expected a mapping");
    const YAML::Node value = map[key];
    return value ? value : YAML::Node();
  }

  void Spend(size_t amount, const YAML::Node& where) {
    Expect(amount <= allowance_, where, "document contains excessive aliasing");
    allowance_ -= amount;
  }

  static void Expect(bool holds, const YAML::Node& where, const std::string& complaint) {
    if (!holds) throw YAML::Exception(where.Mark(), complaint);
  }

  size_t allowance_;
};

}  // namespace

Result<FlowYAML> DecodeFlowYAML(std::string_view text) {
  try {
    // A document holds at most two entries a byte (a comma in a mapping brings an empty key and
    // value), so one as short as a real flow cannot reach the bound and is not read twice.
    if (text.size() > kMostEntries / 4) {
      std::ispanstream counted(std::span(text.data(), text.size()));
      EntryCounter counter;
      YAML::Parser(counted).HandleNextDocument(counter);
    }
    // Read where it lies: a long definition is not copied into a text and a stream first.
    std::ispanstream stream(std::span(text.data(), text.size()));
    return Reader(text.size()).Flow(YAML::Load(stream));
  } catch (const YAML::Exception& failure) {
    return Errorf("yaml unmarshal: {}", failure.what());
  }
}

}  // namespace loom::corvane::flow
