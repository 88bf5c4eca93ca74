/*
 * Reads and writes the JSON text that holds a node's assignments, signers, type and reference, and
 * decides from it who may act on the node. Parse reads everything; ParseRef and ParseNodeType go
 * through ParseMarks, which decodes just the four marks and must give the same values. A key added
 * to Encode needs its counterpart in Parse, and in StoredMarks if it is read alone.
 */
#include "corvane/autoops/governance/human/raci.h"

#include <algorithm>
#include <utility>

#include "base/json/json.h"
#include "corvane/autoops/governance/human/node_request.h"

namespace loom::corvane::autoops {
namespace {

using model::HumanNodeStatus;

constexpr std::string_view kMachineOperator = "system";

// The list as a value, its texts moved into it, or null when it is empty.
Json TakenListOrNull(std::vector<std::string>& list) {
  if (list.empty()) return Json();
  std::vector<Json> items;
  items.reserve(list.size());
  for (std::string& text : list) items.emplace_back(std::move(text));
  // Moving from the strings leaves their contents unspecified, so the list is emptied to a known
  // state.
  list.clear();
  return Json(std::move(items));
}

// The members of the text beside its lists, each read as Parse reads it.
struct StoredMarks {
  // Kept as Json rather than typed fields, so that a mark of the wrong type, such as "_ref_id":
  // "42", is converted by the same calls as in Parse.
  Json node_type, ref_type, ref_id, ref_key;
};
JSON_FIELDS(StoredMarks, JSON_KEY(node_type, "_node_type"), JSON_KEY(ref_type, "_ref_type"),
            JSON_KEY(ref_id, "_ref_id"), JSON_KEY(ref_key, "_ref_key"));

// What Parse gives where the text is no JSON.
StoredMarks ParseMarks(std::string_view text) {
  StoredMarks marks;
  // A failed decode may have filled some marks before it stopped. Fresh ones are returned, since
  // Parse gives nothing at all for such a text.
  if (json::TryDecode(text, marks)) return StoredMarks();
  return marks;
}

bool Names(std::string_view approver, const Decider& decider) {
  return approver == decider.operator_name ||
         (approver == ApproverRole::kProjectOwner && decider.is_owner) ||
         (approver == ApproverRole::kPlatformAdmin && decider.is_admin);
}

}  // namespace

Raci Raci::Parse(std::string_view text) {
  const Json stored = Json::ParseOrNull(text);
  return {
      .responsible = stored["R"].Strings(),
      .approvers = stored["A"].Strings(),
      .consulted = stored["C"].Strings(),
      .informed = stored["I"].Strings(),
      .node_type = stored["_node_type"].String(),
      .approved_signers = stored["_approved_signers"].Strings(),
      .require_double_sign = stored["_require_double_sign"].Bool(),
      .ref = {stored["_ref_type"].String(), stored["_ref_id"].Uint(), stored["_ref_key"].String()},
  };
}

NodeRef Raci::ParseRef(std::string_view text) {
  const StoredMarks marks = ParseMarks(text);
  return {marks.ref_type.String(), marks.ref_id.Uint(), marks.ref_key.String()};
}

std::string Raci::ParseNodeType(std::string_view text) {
  return ParseMarks(text).node_type.String();
}

std::string Raci::Encode() const& { return Raci(*this).Encode(); }

std::string Raci::Encode() && {
  // Set one by one, as a list in braces would copy each value once more.
  Json stored = Json::Object();
  stored.Set("R", TakenListOrNull(responsible));
  stored.Set("A", TakenListOrNull(approvers));
  stored.Set("C", TakenListOrNull(consulted));
  stored.Set("I", TakenListOrNull(informed));
  // From here on, default values are left out. Parse reads an absent key as that same default, so
  // nothing is lost on the way back.
  if (!node_type.empty()) stored.Set("_node_type", node_type);
  if (!approved_signers.empty()) stored.Set("_approved_signers", approved_signers);
  if (require_double_sign) stored.Set("_require_double_sign", true);
  if (!ref.type.empty()) stored.Set("_ref_type", ref.type);
  if (ref.id != 0) stored.Set("_ref_id", ref.id);
  if (!ref.key.empty()) stored.Set("_ref_key", ref.key);
  return std::move(stored).Encode();
}

Result<void> OperatorCanHandle(const model::HumanTaskNode& node, const Decider& decider) {
  if (decider.operator_name.empty()) return Error("操作者身份为空");
  // The machine operator passes before the approver list is read, so it needs no entry there.
  if (decider.operator_name == kMachineOperator) return {};

  const auto approvers = Raci::Parse(node.raci).approvers;
  const bool senior = decider.is_owner || decider.is_admin;
  // With no approvers named, the owner and administrators decide, whether or not the node was
  // escalated.
  if (approvers.empty()) {
    if (senior) return {};
    return Error("该节点无 RACI A(批准)指派，仅项目 owner/平台管理员可操作");
  }
  if (std::ranges::any_of(approvers, [&](const auto& entry) { return Names(entry, decider); })) {
    return {};
  }
  // Both tests are needed. A step up the chain raises the level while the status stays open, and a
  // chain with a single entry ends as escalated with the level still 0.
  const bool escalated = node.status == HumanNodeStatus::kEscalated || node.escalation_level > 0;
  if (escalated && senior) return {};
  return Errorf("操作者 {} 不在该节点 RACI A(批准)列表中", decider.operator_name);
}

std::string NodeCompleteStatus(const model::HumanTaskNode& node) {
  if (node.status == HumanNodeStatus::kDone) return "completed";
  // A signer on a pending node means that one signature is in and the node still waits. Other
  // states are shown by their stored text.
  if (node.status == HumanNodeStatus::kPending &&
      !Raci::Parse(node.raci).approved_signers.empty()) {
    return "awaiting_second_signer";
  }
  return node.status;
}

}  // namespace loom::corvane::autoops
