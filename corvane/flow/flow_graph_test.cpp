/*
 * Takes YAML text through ParseFlow to a graph, the graph on to its stored summary, and branch
 * expressions through EvalCondition. The decoder's bounds on aliases and entries are reached
 * through ParseFlow as well, as they are when a definition is saved. Faults are compared by their
 * text, so rewording a message in the parser means changing it here too.
 */
#include "corvane/flow/flow_graph.h"

#include "base/core/text.h"
#include "corvane/flow/condition.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::flow {
namespace {

TEST(ParseFlow, ReportsTheFirstFault) {
  // Some cases pin the order of the checks: the second a also lacks a type, but BuildNodes looks
  // for a repeated id first. In the circle of four nodes, the walk against the edges goes a, d, c,
  // b, d; a only hangs off the circle and is dropped, and the rest is reversed.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "流程没有节点"},
      {"[{type: wait}]", "存在 ID 为空的节点"},
      {"[{id: " + Repeat("节", 65) + ", type: wait}]", "节点 ID 长度不能超过 64 个字符"},
      {"[{id: " + Repeat("节", 64) + ", type: wait}]", "<no error>"},
      {"[{id: a, type: wait}, {id: a}]", "[node=a] 重复的节点 ID"},
      {"[{id: a, type: Wait}]", "[node=a] 未知的节点类型: Wait"},
      {"[{id: a, type: execute, approver: x}]", "[node=a] execute 节点缺少 agent 字段"},
      {"[{id: a, type: approval}]", "[node=a] approval 节点缺少 approver 字段"},
      {"[{id: a, type: branch}]", "[node=a] branch 节点缺少 conditions"},
      {"[{id: a, type: branch, conditions: [{when: x}]}]", "[node=a] branch 条件缺少 next"},
      {"[{id: a, type: wait, next: ignored, on_complete: b}]", "[node=a] 目标节点不存在: b"},
      {"[{id: a, type: wait, on_complete: " + Repeat("b", 65) + "}]",
       "[node=a] 目标节点不存在: " + Repeat("b", 64) + "..."},
      {"[{id: a, type: wait, on_complete: a}]", "检测到循环依赖: a -> a"},
      {"[{id: a, type: wait}, {id: b, type: wait, on_complete: c}, {id: c, type: wait, on_complete: d},"
       " {id: d, type: branch, conditions: [{next: a}, {next: b}]}]",
       "检测到循环依赖: d -> b -> c -> d"},
      {"[{id: [a]}]", "yaml unmarshal: "},
      {"[{", "yaml unmarshal: "},
      {"[{id: a, type: approval, approver: x, on_reject: a}]", "<no error>"}};
  for (const auto& [nodes, fault] : cases) {
    // Only the beginning is compared, because the YAML library words what follows "yaml unmarshal:
    // ".
    EXPECT_THAT(test::ErrorText(ParseFlow(fmt::format("nodes: {}", nodes))),
                ::testing::StartsWith(std::string(fault)));
  }
}

TEST(ParseFlow, RefusesADocumentThatAliasesMakeVast) {
  // About 4,000 entries, far below the entry bound, stand for four million conditions. Each
  // condition spends 3 of an allowance of some 77,600, so the thirteenth node exhausts it.
  const std::string aliases =
      fmt::format("c: &c {{next: a}}\nn: &n {{conditions: [{}]}}\nnodes: [{}]", Repeat("*c,", 2000),
                  Repeat("*n,", 2000));
  EXPECT_THAT(test::ErrorText(ParseFlow(aliases)), ::testing::HasSubstr("excessive aliasing"));

  // A long text named once more by an alias would be held twice over: refused. Written out twice,
  // it is the document's own length and is read.
  const std::string text = Repeat("x", 200'000);
  const auto twice = [&](std::string_view first, std::string_view second) {
    return fmt::format(
        "nodes:\n- id: a\n  type: wait\n  description: {}\n"
        "- id: b\n  type: wait\n  description: {}\n",
        first, second);
  };
  // Reading both descriptions takes 400,000 bytes, but the document's 200,000 and the fixed 65,536
  // on top allow only some 265,600.
  EXPECT_THAT(test::ErrorText(ParseFlow(twice("&d " + text, "*d"))),
              ::testing::HasSubstr("excessive aliasing"));
  EXPECT_EQ(MUST(ParseFlow(twice(text, text))).nodes.at("b").description, text);
}

TEST(ParseFlow, RefusesADocumentOfTooManyEntriesBeforeBuildingIt) {
  // The document, its nodes key and list are three entries; each node is five.
  const auto flow = [](int nodes) {
    std::string yaml = "nodes: [";
    for (int n = 0; n < nodes; ++n) yaml += fmt::format("{{id: n{}, type: wait}},", n);
    return yaml + "]";
  };
  // 3 + 5 * 19,999 makes 99,998 entries. One node more brings its mapping and id key to 100,000,
  // and its id n19999, at the column named below, is one too many.
  EXPECT_EQ(MUST(ParseFlow(flow(19'999))).nodes.size(), 19'999u);
  // Refused at the entry past the bound: the last node's id.
  EXPECT_EQ(test::ErrorText(ParseFlow(flow(20'000))),
            "yaml unmarshal: yaml-cpp: error at line 1, column 488879: document contains more than "
            "100000 entries");
}

TEST(FlowGraph, ItsSummaryIsItsJsonFormAsAReadGivesIt) {
  // Texts in each place that the summary takes rather than copies, and nodes in another order
  // than the map's, with edges of each kind.
  auto graph = ParseFlow(R"(name: "发\u0001布"
description: "上线\n\"快\""
nodes:
- {id: z, type: approval, approver: lead, on_approve: b, on_reject: z, description: 审}
- {id: b, type: branch, conditions: [{when: "{{x}} > 1", next: a}], description: ""}
- {id: a, type: wait, description: "等\t"})");
  ASSERT_TRUE(graph.has_value()) << graph.error().text();
  // Taken before Summary, which empties the graph.
  const Json expected = *graph;
  const std::string summary = std::move(*graph).Summary();
  EXPECT_EQ(summary, expected.Encode());
  // Keys already in byte order let WithSortedSummary give a stored summary back unchanged.
  EXPECT_EQ(summary, Json::Parse(summary)->Sorted().Encode());
}

TEST(EvalCondition, ComparesWhatWasWrittenWhateverTheValuesHold) {
  const Json context{
      {"score", 85}, {"word", "abc"}, {"flag", false}, {"a.b", "12abc"}, {"evil", "1 == 1\n"}};
  // 12abc counts as 12, so it is not below 9, though as text it would be. A false flag fills in as
  // a text that is not empty, and so holds. The operator inside evil's value must not be taken for
  // the expression's own.
  const std::pair<std::string_view, bool> cases[] = {
      {"{{score}} > 80", true},  {"{{ score }}>=100", false}, {"{{score}} <= 85", true},
      {"{{word}} > 80", true},   {"{{word}} == 'abc'", true}, {"{{a.b}} < 9", false},
      {"{{flag}}", true},        {"{{missing}}", false},      {" ", false},
      {"{{missing}}>80", false}, {"{{evil}} == ok", false},   {"{{score}} != 85", false}};
  for (const auto& [expression, holds] : cases) {
    EXPECT_EQ(EvalCondition(expression, context), holds) << expression;
  }
}

}  // namespace
}  // namespace loom::corvane::flow
