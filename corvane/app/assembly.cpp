/*
 * Builds the engine's dependency graph by adding one phase after another to `phases`. Add hands
 * back a reference to the new phase, and later calls pass it on as an argument, so the order of
 * the lines is the dependency order and a line cannot move above the phases it names. Engine walks
 * the same collection to bind the routes and then to start the phases, and the shutdown finds
 * phases in it by type.
 */
#include "corvane/app/assembly.h"

#include "corvane/app/wiring/accounting.h"
#include "corvane/app/wiring/accounting_api.h"
#include "corvane/app/wiring/admission.h"
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/agent_org_api.h"
#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/app/wiring/auto_ops_api.h"
#include "corvane/app/wiring/backups.h"
#include "corvane/app/wiring/chat.h"
#include "corvane/app/wiring/connector_api.h"
#include "corvane/app/wiring/connector_tools.h"
#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/deployment.h"
#include "corvane/app/wiring/edge_link.h"
#include "corvane/app/wiring/event_dispatch.h"
#include "corvane/app/wiring/events.h"
#include "corvane/app/wiring/evolution.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/app/wiring/flows.h"
#include "corvane/app/wiring/governance.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/app/wiring/ledger.h"
#include "corvane/app/wiring/marketing.h"
#include "corvane/app/wiring/media.h"
#include "corvane/app/wiring/meetings.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/notifications.h"
#include "corvane/app/wiring/onboarding.h"
#include "corvane/app/wiring/optimization.h"
#include "corvane/app/wiring/outbound.h"
#include "corvane/app/wiring/paper_trading.h"
#include "corvane/app/wiring/platform_link.h"
#include "corvane/app/wiring/reports.h"
#include "corvane/app/wiring/research.h"
#include "corvane/app/wiring/shares.h"
#include "corvane/app/wiring/strategy.h"
#include "corvane/app/wiring/task_queue.h"
#include "corvane/app/wiring/templates.h"
#include "corvane/app/wiring/web_search.h"
#include "corvane/app/wiring/workspace.h"

namespace loom::corvane::app {

// The locals are references into `phases`, so a phase must stay at its address while later ones
// are added. A phase that no later one takes gets no local; the shutdown reaches those it needs
// through Get.
void Assemble(wiring::Phases& phases, wiring::Core& core) {
  using namespace wiring;

  // PlatformLink and AutoOps take this phase, and Engine needs its resolver to build the HTTP
  // surface once this function has returned.
  auto& admission = phases.Add<Admission>(core);

  // Model access, media and knowledge.
  auto& models = phases.Add<ModelAccess>(core);
  phases.Add<Media>(core, models);
  auto& web_search = phases.Add<WebSearch>(core, models);
  auto& knowledge = phases.Add<Knowledge>(core, models);

  // The agent task queue.
  auto& org = phases.Add<AgentOrg>(core, models);
  phases.Add<TaskQueue>(core, models, org);

  // Connectors, notifications, flows, the ledger and the reports to the platform.
  auto& connectors = phases.Add<Connectors>(core);
  auto& notifications = phases.Add<Notifications>(core);
  // Needs both phases above it, and must itself precede accounting, approvals, the organisation's
  // API and auto-ops, which are given `outbound`.
  auto& outbound = phases.Add<OutboundNotifications>(core, notifications, connectors);
  phases.Add<Flows>(core, models);
  phases.Add<Ledger>(core, models);
  phases.Add<PlatformLink>(core, admission);

  // Tools, deployment and the workspace.
  auto& workspace = phases.Add<Workspace>(core, models);

  // Events, agent runs and chat.
  auto& optimization = phases.Add<Optimization>(core, models);
  // Takes `optimization`, which is why that phase is added just before the runs and not among the
  // business features.
  auto& runs = phases.Add<AgentRuns>(core, models, workspace, org, optimization);
  auto& events = phases.Add<Events>(core);
  phases.Add<EventDispatch>(core, models, runs, events);
  // Kept apart from Connectors because it also needs `events`, while OutboundNotifications needs
  // the connectors long before there are events.
  phases.Add<ConnectorApi>(core, connectors, events);
  auto& chat = phases.Add<Chat>(core, models);

  // The edge link.
  phases.Add<EdgeLink>(core, knowledge);

  // Business features.
  auto& flags = phases.Add<FeatureFlags>(core, models);
  phases.Add<Strategy>(core, models, flags);
  phases.Add<Templates>(core, flags);
  phases.Add<Deployment>(core, models, workspace, flags);
  phases.Add<Reports>(core, models, connectors, flags);
  phases.Add<Marketing>(core, models, web_search, connectors, flags);

  // Auto-ops: accounting, governance, evolution and the rounds.
  auto& accounting = phases.Add<Accounting>(core, models, outbound);
  auto& approvals = phases.Add<HumanApprovals>(core, outbound);
  phases.Add<ConnectorTools>(core, models, connectors, runs, approvals);
  phases.Add<PaperTrading>(core, models, connectors, events, approvals);
  auto& governance = phases.Add<Governance>(core, models, workspace, org);
  // Cannot stand beside AgentOrg: flags, approvals and outbound are all added after `org`.
  auto& org_api = phases.Add<AgentOrgApi>(core, org, flags, approvals, outbound);
  // Draws on nine phases besides the core, so it comes after the last of them, `governance`.
  // Evolution and AutoOpsApi take the result and have to follow.
  auto& auto_ops = phases.Add<AutoOps>(core, admission, models, workspace, org, runs, outbound,
                                       accounting, approvals, governance);
  phases.Add<Evolution>(core, models, org, approvals, auto_ops);
  phases.Add<AutoOpsApi>(core, models, accounting, auto_ops, org_api);
  phases.Add<AccountingApi>(core, models, accounting);

  // Onboarding.
  phases.Add<Onboarding>(core, models, knowledge, approvals);

  // Meetings, shares, research and backup.
  phases.Add<Meetings>(core, models, knowledge, chat);
  phases.Add<Shares>(core, models);
  phases.Add<Research>(core, models, web_search);
  phases.Add<Backups>(core, flags);
}

}  // namespace loom::corvane::app
