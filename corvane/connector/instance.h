// What every connector offers, and the records of a call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/json/json.h"
#include "corvane/model/connector.h"

namespace loom::corvane::connector {

struct ToolDefinition {
  std::string name;  // Unique within its connector.
  std::string description;
  std::string category;
  std::string direction;  // A model::ToolDirection. Anything but "write" counts as a read.
  Json parameters;        // The JSON schema of an object.
};
JSON_FIELDS(ToolDefinition, name, description, category, direction, OMIT_EMPTY(parameters));

struct ExecuteRequest {
  std::string connector_id;
  std::string tool;
  std::string agent_id;
  std::string task_id;
  Json params;  // An object, or null for none.
  // The agent is known from its run, so its binding, tool list and quota are enforced.
  bool via_agent_call = false;
  // The parameters hold what a caller sent, and the audit row that keeps them is weighed against
  // the room; a call that sends only what the engine says of its own is recorded however full.
  bool weighed = true;
};

struct ResultStatus {
  static constexpr auto kDone = "done";
  static constexpr auto kFailed = "failed";
  static constexpr auto kPendingReview = "pending_review";  // Nothing has been sent yet.
};

struct ExecuteResult {
  std::string status;     // A ResultStatus.
  Json output;            // An object, or null for none.
  uint64_t audit_id = 0;  // Set by the registry when a write waits for review.
  std::string error;

  bool done() const { return status == ResultStatus::kDone; }
  bool failed() const { return status == ResultStatus::kFailed; }
  bool pending_review() const { return status == ResultStatus::kPendingReview; }
};
JSON_FIELDS(ExecuteResult, status, OMIT_EMPTY(output, audit_id, error));

inline ExecuteResult Done(Json output) {
  return {.status = ResultStatus::kDone, .output = std::move(output)};
}
inline ExecuteResult Failed(std::string reason) {
  return {.status = ResultStatus::kFailed, .error = std::move(reason)};
}
inline ExecuteResult DoneOrFailed(Result<Json> output) {
  return output ? Done(std::move(*output)) : Failed(output.error().text());
}
inline ExecuteResult UnknownTool(std::string_view tool) {
  return Failed(fmt::format("unknown tool: {}", tool));
}

// A live link to one outside service. Only the registry calls it, from many threads at once.
// A call can go wrong in two ways, and both are audited as failed: a "failed" result or an error.
class ConnectorInstance {
 public:
  virtual ~ConnectorInstance() = default;

  // Runs a call whose tool is not a write.
  virtual Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request) = 0;
  // Runs a write that the permission mode or a reviewer has cleared.
  virtual Result<ExecuteResult> ExecuteApproved(const Context& ctx, const ExecuteRequest& request) {
    return Execute(ctx, request);
  }
  // Succeeds when the connector considers itself usable.
  virtual Result<void> Health(const Context& ctx) = 0;
  virtual std::string ID() const = 0;
  // Never changes while the instance lives.
  virtual const std::vector<ToolDefinition>& Tools() const = 0;
};

}  // namespace loom::corvane::connector
