/*
 * Turns the texts stored with a connector and with an agent's grant into typed permission rules.
 * Data scopes and tool scopes that look like JSON but do not decode become errors in the result,
 * while the rate limit, the review policy and the call quota fall back to their defaults. Tool
 * lists from JSON and from plain names end in the same normalizer.
 */
#include "corvane/connector/permission_rules.h"

#include <algorithm>

#include "base/core/number.h"
#include "base/core/regex.h"
#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

struct ScopeObject {
  ToolList allowed_tools;
  ToolList tools;
};
JSON_FIELDS(ScopeObject, allowed_tools, tools);

struct StoredRate {
  double qps = 0;
};
JSON_FIELDS(StoredRate, qps);

struct StoredRateConfig {
  StoredRate rate_limit;
};
JSON_FIELDS(StoredRateConfig, rate_limit);

// Keeps the given order and the first of equal names: " a", "b", "a" and "" give "a" and "b".
ToolList NormalizeToolList(const ToolList& entries) {
  ToolList tools;
  for (const std::string& entry : entries) {
    std::string name = Trim(entry);
    if (!name.empty() && !IsOneOf(name, tools)) tools.push_back(std::move(name));
  }
  return tools;
}

Result<ToolList> ParseToolNames(const std::string& scope) {
  static const Regex kPiece(R"([^ ,;\n\t]+)");
  static const Regex kToolName(R"(^[A-Za-z][A-Za-z0-9_.\-]*$)");
  ToolList names;
  for (const Regex::Match& piece : kPiece.FindAll(scope)) {
    // One bad piece fails the whole scope. Dropping it instead could leave the list empty, which
    // means every tool.
    if (!kToolName.Matches(Trim(piece[0]))) {
      return Errorf("scope {} 不是工具白名单形态（含非工具名字符）", Quote(scope));
    }
    names.push_back(piece[0]);
  }
  return NormalizeToolList(names);
}

}  // namespace

ConnectorPermission BuildConnectorPermission(const model::Connector& row,
                                             RateLimitRule rate_limit) {
  return {.data_scope = ParseDataScopeRule(row.data_scope),
          .mode = row.permission,
          .review = json::DecodeOr<ReviewPolicy>(row.review_policy),
          .rate_limit = rate_limit};
}

RateLimitRule ReadRateLimit(std::string_view config) {
  return {.qps = json::DecodeOr<StoredRateConfig>(config).rate_limit.qps};
}

bool BeginsAsJson(std::string_view scope) {
  const std::string text = TrimLeft(scope);
  return text.starts_with('[') || text.starts_with('{');
}

Result<DataScopeRule> ParseDataScopeRule(std::string_view text) {
  if (!BeginsAsJson(text)) return DataScopeRule{};
  return TRY(json::Decode<DataScopeRule>(Trim(text)), "data scope parse failed");
}

Result<ToolList> ParseAgentConnectorScope(std::string_view scope) {
  const std::string text = Trim(scope);
  // The lower case serves this comparison alone; tool names keep their case.
  if (IsOneOf(ToLower(text), {"", "*", "all", "全部", "不限"})) return ToolList{};
  if (text.starts_with('[')) {
    return NormalizeToolList(TRY(json::Decode<ToolList>(text), "scope json array parse failed"));
  }
  if (text.starts_with('{')) {
    const auto object = TRY(json::Decode<ScopeObject>(text), "scope json object parse failed");
    // The two lists are not merged: "tools" counts only where "allowed_tools" is empty.
    return NormalizeToolList(object.allowed_tools.empty() ? object.tools : object.allowed_tools);
  }
  return ParseToolNames(text);
}

int64_t ParseScopeMaxCalls(std::string_view scope) {
  const double calls = Json::ParseOrNull(Trim(scope))["max_calls"].LenientDouble().value_or(0);
  // A fraction is raised to one call, since 0 would mean no quota: 0.5 gives 1, 2.9 gives 2, and
  // -3 gives 0.
  return calls > 0 ? std::max<int64_t>(TruncateToInt(calls), 1) : 0;
}

}  // namespace loom::corvane::connector
