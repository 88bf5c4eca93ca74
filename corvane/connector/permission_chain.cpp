/*
 * Decides a connector call from its request and the gathered facts, without any lookup of its own.
 * RunFullPermissionCheck passes one PermissionResult from check to check and goes on while it is
 * still allowed. Each refusal carries its step number and a reason. The cost check comes last and
 * differs from the others: it asks for review and does not refuse.
 */
#include "corvane/connector/permission_chain.h"

#include <algorithm>

#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

// Step 3 is kAgentAuthorizationStep in the header, because PermissionGate reports it too.
constexpr int kStatusStep = 1;
constexpr int kToolStep = 2;
constexpr int kDataScopeStep = 4;
constexpr int kRateLimitStep = 5;
constexpr int kCostStep = 6;

template <typename... Args>
PermissionResult Refuse(int step, fmt::format_string<Args...> reason, Args&&... args) {
  return {
      .allowed = false, .reason = fmt::format(reason, std::forward<Args>(args)...), .step = step};
}

// An empty list restricts nothing, and neither does one that holds "*". An empty list therefore
// cannot be used to forbid every tool.
bool Allows(const ToolList& allowed, std::string_view tool) {
  return allowed.empty() || IsOneOf(tool, allowed) || IsOneOf("*", allowed);
}

PermissionResult CheckInstanceAndStatus(const ExecuteRequest& request, const CallFacts& facts) {
  if (request.connector_id.empty()) return Refuse(kStatusStep, "connector not registered");
  // An empty status passes like an active one; another value refuses and is named in the reason.
  if (!IsOneOf(facts.connector_status, {"", model::ConnectorStatus::kActive})) {
    return Refuse(kStatusStep, "connector status is {}", facts.connector_status);
  }
  if (facts.revoked_at) return Refuse(kStatusStep, "connector credentials revoked (kill-switch)");
  return {};
}

// One kind of target that a data scope limits.
struct Dimension {
  std::string_view name;
  // Borrowed from the rule, which must outlive the Dimension.
  const std::vector<std::string>& allowed;
  std::vector<std::string_view> keys;  // The parameters that name such targets.
  bool by_prefix = false;

  // An empty target passes, so a call that leaves a parameter out is not refused for it.
  bool Admits(const std::string& target) const {
    const auto matches = [&](const std::string& entry) {
      return by_prefix ? target.starts_with(entry) : target == entry;
    };
    return allowed.empty() || target.empty() || std::ranges::any_of(allowed, matches);
  }

  std::optional<std::string> FindOutsider(const Json& params) const {
    for (const std::string_view key : keys) {
      const Json& value = params[key];
      // A single value is viewed as a span of one, so "to": "ann" and "to": ["ann"] run through
      // the same loop. The span points into params and copies nothing.
      for (const Json& item : value.IsArray() ? value.items() : std::span(&value, 1)) {
        // Targets are compared as text, so a numeric chat id 7 is matched against the entry "7".
        if (std::string target = item.LenientString(); !Admits(target)) return target;
      }
    }
    return std::nullopt;
  }
};

// A rule that could not be read refuses the call whatever its parameters are. The key receive_id
// has no fixed kind: it names a channel when receive_id_type is "chat_id" and a contact otherwise.
PermissionResult CheckDataScope(const Result<DataScopeRule>& rule, const Json& params) {
  if (!rule) return Refuse(kDataScopeStep, "{}", rule.error());
  Dimension path{"path", rule->paths, {"path", "file_path"}, /*by_prefix=*/true};
  Dimension channel{"channel", rule->channels, {"channel_id", "chat_id", "channel"}};
  Dimension contact{"contact", rule->contacts, {"contact", "to", "email", "cc"}};
  Dimension table{"table", rule->tables, {"table", "table_name"}};
  (params["receive_id_type"].String() == "chat_id" ? channel : contact)
      .keys.push_back("receive_id");

  for (const Dimension* dimension : {&path, &channel, &contact, &table}) {
    if (const auto target = dimension->FindOutsider(params)) {
      return Refuse(kDataScopeStep, "{} {} not in data scope", dimension->name, Quote(*target));
    }
  }
  return {};
}

PermissionResult CheckRateLimit(const CallFacts& facts) {
  const auto& [qps, daily] = facts.permission.rate_limit;
  // The arrivals leave out this call, hence >=: with a limit of 2, calls that find 0 or 1 earlier
  // ones pass and one that finds 2 is refused. A limit of 0 switches the check off, as it does for
  // the daily count.
  if (qps > 0 && facts.arrivals >= qps) {
    return Refuse(kRateLimitStep, "rate limit exceeded: QPS {:.1f} >= {:.1f}", facts.arrivals, qps);
  }
  if (daily > 0 && facts.daily_count >= daily) {
    return Refuse(kRateLimitStep, "daily limit exceeded: {} >= {}", facts.daily_count, daily);
  }
  return {};
}

PermissionResult CheckCost(const CallFacts& facts) {
  const double ceiling = facts.permission.cost_ceiling;
  // A cost equal to the ceiling still passes, and a ceiling of 0 means none.
  const bool too_dear = ceiling > 0 && facts.estimated_cost > ceiling;
  if (!too_dear || facts.direction != model::ToolDirection::kWrite) return {};
  // The result stays allowed, so a caller that looks at allowed alone would miss the review.
  return {
      .need_review = true,
      .reason = fmt::format("estimated cost {:.2f} exceeds ceiling {:.2f}, requires human review",
                            facts.estimated_cost, ceiling),
      .step = kCostStep};
}

}  // namespace

PermissionResult CheckToolPermission(std::string_view tool, const ConnectorPermission& permission) {
  // Denial is tested first, so a tool named in both lists is refused.
  if (IsOneOf(tool, permission.denied_tools)) {
    return Refuse(kToolStep, "tool {} is denied", Quote(tool));
  }
  if (!Allows(permission.allowed_tools, tool)) {
    return Refuse(kToolStep, "tool {} not in allowed list", Quote(tool));
  }
  return {};
}

PermissionResult CheckAgentAuthorization(const std::optional<AgentConnectorAuth>& auth,
                                         std::string_view tool) {
  constexpr int kStep = kAgentAuthorizationStep;
  if (!auth) return Refuse(kStep, "agent not authorized to this connector");
  if (auth->revoked) return Refuse(kStep, "agent authorization revoked");
  // Zero means no quota. With max_calls 3, the call that finds 3 earlier ones is refused.
  if (auth->max_calls > 0 && auth->call_count >= auth->max_calls) {
    return Refuse(kStep, "agent max calls reached ({}/{})", auth->call_count, auth->max_calls);
  }
  // The list holds either tools or a parse error, so it must be tested before it is dereferenced
  // below.
  if (!auth->allowed_tools) return Refuse(kStep, "{}", auth->allowed_tools.error());
  if (!Allows(*auth->allowed_tools, tool)) {
    return Refuse(kStep, "tool {} not in agent's allowed tools", Quote(tool));
  }
  return {};
}

PermissionResult RunFullPermissionCheck(const ExecuteRequest& request, const CallFacts& facts) {
  PermissionResult result = CheckInstanceAndStatus(request, facts);
  // Each step tests allowed before it overwrites the result; without that a later pass would erase
  // an earlier refusal.
  if (result.allowed) result = CheckToolPermission(request.tool, facts.permission);
  if (result.allowed && request.via_agent_call) {
    result = CheckAgentAuthorization(facts.agent_auth, request.tool);
  }
  if (result.allowed) result = CheckDataScope(facts.permission.data_scope, request.params);
  if (result.allowed) result = CheckRateLimit(facts);
  if (result.allowed) result = CheckCost(facts);
  return result;
}

}  // namespace loom::corvane::connector
