#include "corvane/flow/flow_yaml.h"

#include "base/core/text.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::flow {
namespace {

TEST(DecodeFlowYAML, ReadsEachKeyAsTheDocumentMeansIt) {
  // What a node's id is read as: the first of repeated keys; a key named by an alias, or tagged;
  // null, written any of the ways that mean it, as empty; a tagged null as the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{id: a, id: b}", "a"},
      {"{&k x: a, *k : b, id: c}", "c"},
      {"{&k id: a, *k : b}", "a"},
      {"{!!str id: a}", "a"},
      {"{id: ~}", ""},
      {"{id: null}", ""},
      {"{id: }", ""},
      {"{id: !!str null}", "null"},
      {"{id: 'null'}", "null"},
      {"{Id: a}", ""},
      {"{id: \"a\\0b\"}", std::string_view("a\0b", 3)},
  };
  for (const auto& [node, id] : cases) {
    const FlowYAML flow = MUST(DecodeFlowYAML(fmt::format("nodes: [{}]", node)));
    ASSERT_EQ(flow.nodes.size(), 1u) << node;
    EXPECT_EQ(flow.nodes[0].id, id) << node;
  }
}

TEST(DecodeFlowYAML, GivesEachPlaceThatAnAliasNamesTheWholeText) {
  // Texts are taken from the document as they are read, but not one that is read again: named by an
  // alias, as a node that holds it is, or from a place read before the anchor's own.
  const std::string text = Repeat("长", 5000);
  const FlowYAML flow = MUST(DecodeFlowYAML(fmt::format(
      "nodes:\n"
      "- &n {{id: a, description: &d {0}, conditions: [&c {{when: &w x, next: b}}, *c]}}\n"
      "- *n\n"
      "- {{id: *w, description: *d, conditions: [*c]}}\n"
      "description: *d\n"
      "name: *w\n",
      text)));
  EXPECT_EQ(flow.description, text);
  EXPECT_EQ(flow.name, "x");
  ASSERT_EQ(flow.nodes.size(), 3u);
  for (const NodeYAML& node : flow.nodes) {
    EXPECT_EQ(node.description, text) << node.id;
    for (const ConditionDef& condition : node.conditions) {
      EXPECT_EQ(condition.when, "x");
      EXPECT_EQ(condition.next, "b");
    }
  }
  EXPECT_EQ(flow.nodes[0].conditions.size(), 2u);
  EXPECT_EQ(flow.nodes[0].id, "a");
  EXPECT_EQ(flow.nodes[1].id, "a");
  EXPECT_EQ(flow.nodes[2].id, "x");
}

TEST(DecodeFlowYAML, ReadsANodeThatAliasesRepeatAsItsOwnPlaceDoes) {
  // Each node is read through its own place and then again through an alias, where its keys are
  // looked up once for all: the first of repeated keys still wins, a key may be an alias or tagged,
  // and keys that are not texts name nothing.
  const std::string_view nodes[] = {
      "{id: a, id: b, next: c, next: d}",
      "{&k x: a, *k : b, id: c, next: *k}",
      "{? [id] : a, ? {id: b} : c, 1: d, ~: e, id: f, !!str next: g}",
      "{description: id, id: }",
      "{, id: h, ,}",
  };
  for (const std::string_view node : nodes) {
    const FlowYAML flow = MUST(DecodeFlowYAML(fmt::format("nodes: [&n {}, *n, *n]", node)));
    ASSERT_EQ(flow.nodes.size(), 3u) << node;
    const FlowYAML once = MUST(DecodeFlowYAML(fmt::format("nodes: [{}]", node)));
    for (const NodeYAML& read : flow.nodes) {
      EXPECT_EQ(std::tie(read.id, read.next, read.description),
                std::tie(once.nodes[0].id, once.nodes[0].next, once.nodes[0].description))
          << node;
    }
  }
  const FlowYAML flow = MUST(DecodeFlowYAML("nodes: [&n {id: a, id: b, next: c, next: d}, *n]"));
  EXPECT_EQ(flow.nodes[1].id, "a");
  EXPECT_EQ(flow.nodes[1].next, "c");
}

TEST(DecodeFlowYAML, ReadsAnEntryThatHoldsItselfOnce) {
  const FlowYAML flow =
      MUST(DecodeFlowYAML("nodes:\n- &n {id: a, next: b, conditions: [*n, *n]}\n"));
  ASSERT_EQ(flow.nodes.size(), 1u);
  EXPECT_EQ(flow.nodes[0].conditions.size(), 2u);
  EXPECT_EQ(flow.nodes[0].conditions[1].next, "b");
  EXPECT_THAT(test::ErrorText(DecodeFlowYAML("nodes: &l [*l]")),
              ::testing::EndsWith("expected a mapping"));
}

TEST(DecodeFlowYAML, NamesWhereAShapeIsWrong) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "<no error>"},
      {"# nothing\n", "<no error>"},
      {"nodes: [{id: [a]}]", "yaml-cpp: error at line 1, column 14: id must be a text"},
      {"name: a\nnodes: {}", "yaml-cpp: error at line 2, column 8: nodes must be a list"},
      {"nodes:\n- a", "yaml-cpp: error at line 2, column 3: expected a mapping"},
      {"[a]", "yaml-cpp: error at line 1, column 1: expected a mapping"},
      {"nodes: [{conditions: [{when: {}}]}]",
       "yaml-cpp: error at line 1, column 30: when must be a text"},
      {"nodes: [*x]", "yaml-cpp: error at line 1, column 9: the referenced anchor is not defined"},
  };
  for (const auto& [yaml, fault] : cases) {
    EXPECT_EQ(test::ErrorText(DecodeFlowYAML(yaml)),
              fault == "<no error>" ? fault : "yaml unmarshal: " + std::string(fault))
        << yaml;
  }
}

}  // namespace
}  // namespace loom::corvane::flow
