/*
 * Compares the two short readers of the `raci` text with a full Parse, over whole, damaged and
 * oddly typed input, so that a change to one way of reading shows up against the other.
 */
#include "corvane/autoops/governance/human/raci.h"

#include "base/core/text.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::autoops {
namespace {

// What is read of the marks alone must be what a whole read gives, damage included.
TEST(RaciTest, TheMarksReadAloneAreTheMarksOfTheWholeText) {
  // The 65,536-character text makes the list large beside the marks that follow it.
  const std::string stored = Raci{.responsible = {std::string(1 << 16, 'r')},
                                  .approvers = {"project_owner"},
                                  .node_type = "budget",
                                  .ref = {.type = "paper_order", .id = 42, .key = "uid-1"}}
                                 .Encode();
  for (const std::string_view text : std::initializer_list<std::string_view>{
           stored,
           std::string_view(stored).substr(0, stored.size() - 1),  // cut short
           R"({"_ref_type": 7, "_ref_id": "42", "_ref_key": null, "_node_type": ["x"]})",
           R"({"_ref_id": 4.5, "_ref_type": "connector_audit", "_node_type": "decision"})",
           R"({"_ref_id": -1, "R": {"not": "a list"}})",
           R"(["_ref_type", "paper_order"])",
           R"("paper_order")",
           "",
       }) {
    const Raci whole = Raci::Parse(text);
    // The message is cut to 80 characters so that a failure does not print the whole large text.
    EXPECT_EQ(Raci::ParseRef(text), whole.ref) << text.substr(0, 80);
    EXPECT_EQ(Raci::ParseNodeType(text), whole.node_type) << text.substr(0, 80);
  }
  // Agreement alone would also hold if both readers gave nothing, so the intact text is checked
  // against its actual values.
  EXPECT_EQ(Raci::ParseRef(stored), (NodeRef{"paper_order", 42, "uid-1"}));
  EXPECT_EQ(Raci::ParseNodeType(stored), "budget");
}

}  // namespace
}  // namespace loom::corvane::autoops
