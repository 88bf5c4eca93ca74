#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/encoded_object.h"
#include "base/json/json.h"
#include "corvane/config/row_room.h"
#include "corvane/model/flow.h"

namespace loom::corvane::flow {

struct SaveFlowInput {
  std::string flow_id;  // Empty for a new flow.
  std::string name;
  std::string description;
  std::string yaml_content;
  std::string created_by;
};
JSON_FIELDS(SaveFlowInput, flow_id, name, description, yaml_content, created_by);

struct StartInstanceInput {
  std::string flow_id;
  std::string project_id;
  std::string task_id;
  json::EncodedObject context;
};
JSON_FIELDS(StartInstanceInput, flow_id, project_id, task_id, context);

struct Step {
  std::string edge_kind;
  JsonMap context;  // Laid over the instance's own.
};
JSON_FIELDS(Step, edge_kind, context);

// Keeps the flow definitions, which all projects share, and moves each project's instances along
// them. It is passive: an instance moves only when a caller names the edge, and no node does
// anything by itself. What a definition keeps is weighed in `rows` (config::RowRoom) as no
// project's, and what an instance keeps, as it starts and at each step, against its project's room:
// one past the room is refused and writes nothing. Lists are newest first; a limit outside 1 to 100
// means 20. Thread-safe.
// A definition as callers see it: its summary's keys in byte order, as the summary was written.
model::FlowDefinition WithSortedSummary(model::FlowDefinition flow);

class Engine {
 public:
  Engine(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

  // Saving under a known id rewrites that flow, also for its running instances.
  Result<model::FlowDefinition> SaveFlow(const Context& ctx, SaveFlowInput input) const;
  Result<void> ActivateFlow(const Context& ctx, std::string_view flow_id) const;
  Result<void> DeactivateFlow(const Context& ctx, std::string_view flow_id) const;
  Result<model::FlowDefinition> GetFlow(const Context& ctx, std::string_view flow_id) const;
  // The newest first. A definition may be long: a list reads the rows one at a time, each shown
  // as WithSortedSummary gives it.
  db::Query<model::FlowDefinition> ListFlows(const Context& ctx, std::string_view status,
                                             int64_t limit) const;

  // Only an active flow starts instances.
  Result<model::FlowInstance> StartInstance(const Context& ctx, StartInstanceInput input) const;
  // An edge that the current node lacks completes the instance. Racing calls take turns.
  Result<model::FlowInstance> AdvanceInstance(const Context& ctx, std::string_view project_id,
                                              std::string_view instance_id, const Step& step) const;
  Result<void> ResumeFromCompliance(const Context& ctx, std::string_view instance_id) const;
  Result<model::FlowInstance> GetInstance(const Context& ctx, std::string_view project_id,
                                          std::string_view instance_id) const;
  // The newest first; an instance may carry a long context, so a list reads them one at a time.
  db::Query<model::FlowInstance> ListInstances(const Context& ctx, std::string_view project_id,
                                               std::string_view status, int64_t limit) const;

 private:
  Result<model::FlowDefinition> AsStored(const Context& ctx, model::FlowDefinition written) const;
  Result<void> SetFlowStatus(const Context& ctx, std::string_view flow_id,
                             std::string_view status) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::flow
