/*
 * Serves flow definitions and the instances run from them by passing bound input to the engine,
 * and drafts definitions through the generator. Where a project matters, it is settled from the
 * request's verified identity before the engine or generator is called, and a name sent by the
 * client is only checked against it. Large bodies are released once bound, so that their text is
 * not held during the engine's work.
 */
#include "corvane/handler/flow/flow_handler.h"

#include "base/log/log.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

// The verified project, which the client may leave unnamed or name by the same number.
Result<std::string> OwnProject(const Request& request, std::string_view named) {
  // With no name given, a verified project is still required. With one, a mismatch ends the call
  // at TRY, and the verified id is returned rather than the client's text, so later calls see one
  // spelling.
  if (named.empty()) return RequireProject(request);
  TRY(RequireSameProject(request, named));
  return VerifiedProjectID(request);
}

}  // namespace

void FlowHandler::BindRoutes(const RouteGroups& groups) {
  const auto definitions = groups.api.Group("/flow/definitions", this);
  definitions.Post("", &FlowHandler::SaveFlow);
  definitions.Get("", &FlowHandler::ListFlows);
  definitions.Get("/:flow_id", &FlowHandler::GetFlow);
  definitions.Post("/:flow_id/activate", &FlowHandler::ActivateFlow);
  definitions.Post("/:flow_id/deactivate", &FlowHandler::DeactivateFlow);
  // This does not clash with the /:flow_id routes above: the POST ones have a further segment, and
  // the one without is a GET.
  definitions.Post("/generate", &FlowHandler::GenerateFlowYAML);

  const auto instances = groups.api.Group("/flow/instances", this);
  instances.Post("", &FlowHandler::StartInstance);
  instances.Get("", &FlowHandler::ListInstances);
  instances.Get("/:instance_id", &FlowHandler::GetInstance);
  instances.Post("/:instance_id/advance", &FlowHandler::AdvanceInstance);
}

Result<Reply> FlowHandler::SaveFlow(Request& request) {
  using Input = flow::SaveFlowInput;
  auto input = TRY(request.Bind<Input>(Required(&Input::name), Required(&Input::yaml_content)));
  request.ReleaseBody();  // A long definition is parsed beside as little as can be.
  auto saved = engine_.SaveFlow(request.context(), std::move(input));
  // Logged before TRY unwraps the result, because TRY returns at once on an error and nothing
  // after it would run.
  log::ErrorIfFailed(saved, "save flow failed");
  return Ok(TRY(std::move(saved)));
}

Result<Reply> FlowHandler::ListFlows(Request& request) {
  const auto flows =
      engine_.ListFlows(request.context(), request.Query("status"), request.IntQuery("limit", 0));
  return StreamRows(request, flows, flow::WithSortedSummary);
}

Result<Reply> FlowHandler::GetFlow(Request& request) {
  return Ok(TRY(engine_.GetFlow(request.context(), request.Param("flow_id"))));
}

Result<Reply> FlowHandler::ActivateFlow(Request& request) {
  TRY(engine_.ActivateFlow(request.context(), request.Param("flow_id")));
  return OkWithMsg("流程已激活");
}

Result<Reply> FlowHandler::DeactivateFlow(Request& request) {
  TRY(engine_.DeactivateFlow(request.context(), request.Param("flow_id")));
  return OkWithMsg("流程已停用");
}

Result<Reply> FlowHandler::GenerateFlowYAML(Request& request) {
  auto requirement = TRY(request.Bind<flow::Requirement>(Required(&flow::Requirement::prompt)));
  // Overwrites what the body named, so the generator works with the verified project only.
  requirement.project_id = TRY(OwnProject(request, requirement.project_id));
  const auto draft = generator_.GenerateYAML(request.context(), requirement);
  log::WarnIfFailed(draft, "flow yaml generate failed");
  // The generator's error is wrapped as kErrLLMCall with its text kept in the message, so the
  // client can tell a failed generation from bad input.
  return Ok(TRY_OR(draft, AppErrorf(kErrLLMCall, "AI 生成失败：{}", error)));
}

Result<Reply> FlowHandler::StartInstance(Request& request) {
  using Input = flow::StartInstanceInput;
  auto input = TRY(request.Bind<Input>(Required(&Input::flow_id)));
  // Checked and replaced before the input is moved into the engine; a foreign project stops the
  // request with no instance started.
  input.project_id = TRY(OwnProject(request, input.project_id));
  request.ReleaseBody();  // A long context is kept beside as little as can be.
  return Ok(TRY(engine_.StartInstance(request.context(), std::move(input))));
}

Result<Reply> FlowHandler::ListInstances(Request& request) {
  const std::string project = TRY(OwnProject(request, request.Query("project_id")));
  return StreamRows(request,
                    engine_.ListInstances(request.context(), project, request.Query("status"),
                                          request.IntQuery("limit", 0)));
}

Result<Reply> FlowHandler::GetInstance(Request& request) {
  const std::string project = TRY(RequireProject(request));
  return Ok(TRY(engine_.GetInstance(request.context(), project, request.Param("instance_id"))));
}

Result<Reply> FlowHandler::AdvanceInstance(Request& request) {
  // The project comes from the verified identity alone and is passed with the instance id, so the
  // engine is told whose instance is meant.
  const std::string project = TRY(RequireProject(request));
  // A body that cannot be read asks for no edge kind and adds no context.
  const auto step = request.BindOptional<flow::Step>().value_or(flow::Step());
  return Ok(
      TRY(engine_.AdvanceInstance(request.context(), project, request.Param("instance_id"), step)));
}

}  // namespace loom::corvane::handler
