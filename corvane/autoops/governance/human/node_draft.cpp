/*
 * Turns a request for a human decision into a filled node, or into nothing when its handling needs
 * no person. The project's red-channel rules are loaded first, since the handling depends on them,
 * and the handling in turn sets the level, the channel and whether a default cost ceiling is
 * shown. The helpers take the request by reference and may move texts out of it, so the order in
 * which DraftNode reads its fields matters.
 */
#include "corvane/autoops/governance/human/node_draft.h"

#include <utility>

#include "base/json/json.h"
#include "base/json/text_list.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/human/handling.h"
#include "corvane/autoops/governance/human/raci.h"
#include "corvane/model/project_config.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::autoops {
namespace {

// Rules that cannot be read count as none.
std::vector<std::string> LoadRedChannelRules(const Context& ctx, const db::Database& db,
                                             std::string_view project_id) {
  if (project_id.empty()) return {};
  // A NULL column becomes an empty list in the query itself; a query that yields no value gets the
  // same list from value_or below.
  const auto text = db.From<model::ProjectConfig>(ctx)
                        .Where("project_id = ?", project_id)
                        .Select("COALESCE(red_channel_rules, '[]')")
                        .ScanOne<std::string>();
  return json::DecodeOr<std::vector<std::string>>(text.value_or("[]"));
}

// The request's letters move into the text.
std::string RaciText(CreateNodeRequest& request, bool project_has_owner) {
  RaciAssignments letters = std::exchange(request.raci, {});
  // Empty lists go before the merge, because merge keeps a key that is already there. With {"A":
  // []} the owner and administrators become approvers; with {"A": ["u1"]} the caller's list stays
  // as it is.
  std::erase_if(letters, [](const auto& letter) { return letter.second.empty(); });
  if (project_has_owner) letters.merge(OwnerOrAdminApproves());
  if (letters.empty() && request.ref_type.empty() && request.ref_key.empty()) return "{}";
  return Raci{.responsible = std::move(letters["R"]),
              .approvers = std::move(letters["A"]),
              .consulted = std::move(letters["C"]),
              .informed = std::move(letters["I"]),
              .node_type = request.node_type,
              .require_double_sign = request.require_double_sign,
              .ref = {request.ref_type, request.ref_id, request.ref_key}}
      .Encode();
}

Duration SLAOf(const HumanConfig& config, const CreateNodeRequest& request) {
  // Zero or a negative override falls through to the type's SLA, and a type without an entry gets
  // the fallback. An override of 90 gives 90 seconds whatever the type.
  if (request.sla_override > 0) return Seconds(static_cast<double>(request.sla_override));
  const auto found = config.default_sla.find(request.node_type);
  return found == config.default_sla.end() ? HumanConfig::kFallbackSLA : found->second;
}

std::string Description(const HumanConfig& config, CreateNodeRequest& request,
                        const Handling& handling) {
  double ceiling = request.cost_ceiling;
  // The default applies to the yellow channel alone. A request without a ceiling on another
  // channel keeps its description unchanged, while a ceiling of 12.5 puts "[成本上限:12.50] " in
  // front.
  if (ceiling <= 0 && handling.channel == model::ApprovalChannel::kYellow) {
    ceiling = config.default_cost_ceiling;
  }
  if (ceiling <= 0) return std::move(request.description);
  return fmt::format("[成本上限:{:.2f}] {}", ceiling, request.description);
}

}  // namespace

std::optional<model::HumanTaskNode> DraftNode(const Context& ctx, const db::Database& db,
                                              const HumanConfig& config,
                                              CreateNodeRequest request) {
  const Handling handling =
      DecideHandling(config, request, LoadRedChannelRules(ctx, db, request.project_id));
  if (!handling.NeedsNode()) {
    log::Info("L0: skip node, auto-execute",
              {{"node_type", request.node_type}, {"level", handling.level}});
    return std::nullopt;
  }
  const Duration sla = SLAOf(config, request);
  // Initializers in braces run from top to bottom. The project id is copied, not moved, because
  // the owner lookup for `raci` still needs it further down.
  return model::HumanTaskNode{
      .project_id = request.project_id,
      .task_id = std::move(request.task_id),
      .title = std::move(request.title),
      .desc = Description(config, request, handling),
      .status = model::HumanNodeStatus::kPending,
      .autonomy_level = handling.level,
      .channel = handling.channel,
      .notify_channels = json::EncodeTexts(std::move(request.notify_channels)),
      .email = std::move(request.email),
      .raci = RaciText(request, projectowner::Resolve(ctx, db, request.project_id).has_value()),
      .sla = sla / 1s,
      .escalation_chain = json::Encode(config.escalation_default),
      .escalate_at = db.Now() + sla,
      .degraded = request.degrade_on_timeout,
  };
}

}  // namespace loom::corvane::autoops
