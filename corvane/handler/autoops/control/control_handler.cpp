/*
 * Serves the HTTP actions that start, stop, pause and resume a project's loop. A handler first
 * resolves the project with MustProjectID, then has the shared ProjectControl make the change, and
 * only then calls Audit. TRY returns early on an error, so a refused action leaves no audit row of
 * its own. Stop and Pause build their answer in Halted, which can report a halt that took effect
 * while its status was not stored.
 */
#include "corvane/handler/autoops/control/control_handler.h"

#include "base/log/log.h"
#include "corvane/handler/autoops/leniency.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {
namespace {

using model::ProjectStatus;

constexpr auto kRunning = "running";

struct HaltRequest {
  std::string reason;
};
JSON_FIELDS(HaltRequest, reason);

struct ResumeRequest {
  bool resume_exempt = false;  // Only recorded.
};
JSON_FIELDS(ResumeRequest, resume_exempt);

// A flag appears only when it departs from the usual case, so a client must read a missing
// already_stopped as false and a missing status_persisted as true.
Reply Halted(const std::string& project, const char* status, const autoops::HaltOutcome& outcome) {
  Json answer{{"project_id", project}, {"status", status}};
  if (outcome.already_stopped) answer.Set("already_stopped", true);
  if (!outcome.status_persisted) answer.Set("status_persisted", false);
  return Ok(std::move(answer));
}

}  // namespace

void ControlHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Post("/start", &ControlHandler::Start);
  routes.Post("/stop", &ControlHandler::Stop);
  routes.Post("/pause", &ControlHandler::Pause);
  routes.Post("/resume", &ControlHandler::Resume);
}

Result<Reply> ControlHandler::Start(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto [already_running, from] = TRY(control_.Start(request.context(), project));
  // A non-empty `from` is the stored status that disagreed with the loop, for instance "stopped"
  // when a project is started again after a stop. The repair gets its own row, even when the loop
  // was already running.
  if (!from.empty()) {
    const char* trigger = already_running ? "start-idempotent" : "start";
    log::Info("auto-ops: 库态与内存 loop 失同步，已 reconcile project_config.status=active",
              {{"project_id", project}, {"from", from}, {"trigger", trigger}});
    Audit(request, "status-reconcile",
          {{"to", ProjectStatus::kActive}, {"from", from}, {"trigger", trigger}});
  }
  Json answer{{"project_id", project}, {"status", kRunning}};
  // A repeated start ends here: it writes no "start" row, and its answer lacks started_at.
  if (already_running) return Ok(answer);
  Audit(request, "start");
  return Ok(answer.Set("started_at", db_.Now().Rfc3339()));
}

Result<Reply> ControlHandler::Stop(Request& request) {
  const auto project = TRY(MustProjectID(request));
  // Not const, because the reason is moved into the audit detail below.
  auto body = BodyOrEmpty<HaltRequest>(request);
  request.ReleaseBody();
  const auto outcome = TRY(control_.Stop(request.context(), project));
  Json detail{{"status", ProjectStatus::kStopped}};
  if (!body.reason.empty()) detail.Set("reason", std::move(body.reason));
  if (outcome.already_stopped) detail.Set("already_stopped", true);
  Audit(request, "stop", std::move(detail));
  return Halted(project, ProjectStatus::kStopped, outcome);
}

Result<Reply> ControlHandler::Pause(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto body = BodyOrEmpty<HaltRequest>(request);
  request.ReleaseBody();
  // Unlike Stop, which only audits the reason, Pause also hands it to the control.
  const auto outcome = TRY(control_.Pause(request.context(), project, body.reason));
  Audit(request, "pause", body);
  return Halted(project, ProjectStatus::kPaused, outcome);
}

Result<Reply> ControlHandler::Resume(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto body = BodyOrEmpty<ResumeRequest>(request);
  request.ReleaseBody();
  TRY(control_.Resume(request.context(), project));
  Audit(request, "resume", body);
  return Ok({{"project_id", project}, {"status", kRunning}, {"resume_exempt", body.resume_exempt}});
}

// Handlers call this after MustProjectID has succeeded, so the project is settled by then. It
// returns nothing, so the reply does not depend on the row.
void ControlHandler::Audit(const Request& request, std::string action, Json detail) const {
  AppendChangeLog(db_, request,
                  {.entity_type = "project",
                   .entity_id = VerifiedProjectID(request),
                   .action = std::move(action),
                   .detail = std::move(detail)});
}

}  // namespace loom::corvane::handler
