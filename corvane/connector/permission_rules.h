// The rules that limit connector calls, and how they are read from their stored texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/json/json.h"
#include "corvane/model/connector.h"

namespace loom::corvane::connector {

// Empty means every tool, and so does "*" among the allowed ones.
using ToolList = std::vector<std::string>;

// The targets that a call may name. An empty list sets no limit.
struct DataScopeRule {
  std::vector<std::string> paths;  // Prefixes.
  std::vector<std::string> tables;
  std::vector<std::string> channels;
  std::vector<std::string> contacts;
  // Carried, but not enforced.
  std::vector<std::string> repos;
  std::vector<std::string> databases;
  int64_t max_records = 0;
};
JSON_FIELDS(DataScopeRule,
            OMIT_EMPTY(paths, repos, databases, tables, channels, contacts, max_records));

// Carried, but not enforced.
struct ReviewPolicy {
  std::string mode;
  double threshold = 0;
  bool double_sign = false;
};
JSON_FIELDS(ReviewPolicy, mode, OMIT_EMPTY(threshold, double_sign));

// A limit of 0 or less is none.
struct RateLimitRule {
  double qps = 0;
  int64_t daily = 0;
};

struct ConnectorPermission {
  ToolList allowed_tools;
  std::vector<std::string> denied_tools;
  Result<DataScopeRule> data_scope;  // One that cannot be read refuses every call.
  std::string mode;                  // A model::PermissionMode.
  ReviewPolicy review;
  RateLimitRule rate_limit;
  double cost_ceiling = 0;  // A write estimated above it needs review.
};

// An agent's grant on one connector.
struct AgentConnectorAuth {
  Result<ToolList> allowed_tools;  // A list that cannot be read refuses every call.
  int64_t max_calls = 0;           // Per day; 0 is no quota.
  int64_t call_count = 0;          // Earlier calls of today.
  bool revoked = false;
};

// A row holds no tool lists and no cost ceiling, so these stay empty. The rate limit is the one
// that ReadRateLimit read from the row's configuration.
ConnectorPermission BuildConnectorPermission(const model::Connector& row,
                                             RateLimitRule rate_limit = {});

// The "rate_limit" of a stored configuration. The rest of it, which may hold long credentials, is
// passed over unkept. Text that is no object, or a limit of the wrong type, sets none.
RateLimitRule ReadRateLimit(std::string_view config);

// Whether a stored scope is meant as JSON rather than as a description for people.
bool BeginsAsJson(std::string_view scope);

// Free text sets no limit; text that begins as JSON must be a rule.
Result<DataScopeRule> ParseDataScopeRule(std::string_view text);

// Reads a wildcard word, a JSON list, an object with "allowed_tools" or "tools", or tool names
// between blanks, commas and semicolons.
Result<ToolList> ParseAgentConnectorScope(std::string_view scope);

// The "max_calls" of a scope object, or 0.
int64_t ParseScopeMaxCalls(std::string_view scope);

}  // namespace loom::corvane::connector
