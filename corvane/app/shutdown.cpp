#include "corvane/app/shutdown.h"

#include "corvane/app/wiring/accounting.h"
#include "corvane/app/wiring/accounting_api.h"
#include "corvane/app/wiring/admission.h"
#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/app/wiring/chat.h"
#include "corvane/app/wiring/deployment.h"
#include "corvane/app/wiring/edge_link.h"
#include "corvane/app/wiring/event_dispatch.h"
#include "corvane/app/wiring/events.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/app/wiring/ledger.h"
#include "corvane/app/wiring/media.h"
#include "corvane/app/wiring/meetings.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/optimization.h"
#include "corvane/app/wiring/outbound.h"
#include "corvane/app/wiring/platform_link.h"
#include "corvane/app/wiring/reports.h"
#include "corvane/app/wiring/research.h"
#include "corvane/app/wiring/task_queue.h"

namespace loom::corvane::app {

using namespace wiring;

void StopLoops(const Phases& phases) {
  // Auto-ops.
  phases.Get<Accounting>().log_tailer.Stop();
  phases.Get<HumanApprovals>().manager.Stop();
  phases.Get<AutoOps>().engine.Stop();

  // The edge link, grants and scheduled reports.
  phases.Get<EdgeLink>().hub.Close();
  if (auto& grants = phases.Get<Admission>().grant_store) grants->StopLastUsedLoop();
  phases.Get<Reports>().scheduler.StopScheduler();

  // The reports to the platform.
  phases.Get<PlatformLink>().heartbeat.Stop();
  phases.Get<PlatformLink>().billing_reporter.Stop();

  // Events and agent schedules.
  phases.Get<EventDispatch>().classifier.Stop();
  phases.Get<EventDispatch>().coordinator.Stop();
  if (auto& scheduler = phases.Get<AgentRuns>().scheduler) scheduler->Stop();
  phases.Get<Optimization>().manager.Stop();
  phases.Get<Events>().bus.Stop();

  // Research, before the models go: it would take their refusal for a reason to end plainly.
  phases.Get<Research>().service.Stop();

  // What the others were using.
  phases.Get<TaskQueue>().engine.Stop();
  phases.Get<Knowledge>().maintenance.Stop();
  phases.Get<Deployment>().hosting.Stop();
  phases.Get<ModelAccess>().router.Stop();
  phases.Get<OutboundNotifications>().sender.Stop();
}

void StopRemainingWork(const Phases& phases) {
  // First, while all that an approval sets in motion still works.
  phases.Get<HumanApprovals>().manager.FinishFollowUps();
  phases.Get<AgentRuns>().Stop();
  phases.Get<Deployment>().pipeline.Stop();
  phases.Get<Meetings>().analyst.Stop();
  phases.Get<Chat>().attachments.Stop();
  phases.Get<Ledger>().budget_watch.Stop();
  phases.Get<AccountingApi>().audit_handler.Stop();
  phases.Get<Media>().service.store.Stop();
}

}  // namespace loom::corvane::app
