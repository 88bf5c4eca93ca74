/*
 * Holds the auto-ops engine with the parts made for it alone or shared with its routes.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/autoops/rounds/engine.h"

namespace loom::corvane::wiring {

struct Accounting;
struct Admission;
struct AgentOrg;
struct AgentRuns;
struct Governance;
struct HumanApprovals;
struct ModelAccess;
struct OutboundNotifications;
struct Workspace;

// The loops in which projects run by themselves.
struct AutoOps final : Phase {
  AutoOps(Core& core, Admission& admission, ModelAccess& models, Workspace& workspace,
          AgentOrg& org, AgentRuns& runs, OutboundNotifications& outbound, Accounting& accounting,
          HumanApprovals& approvals, Governance& governance);

  void Start() override;

  // AutoOpsApi also hands this and resumer to its task handler.
  const autoops::ProjectManager projects;
  const autoops::ResumeAssessor resumer;
  autoops::DoneSignalStore done_signals;
  const autoops::Runner runner;
  // Declared last, so it is destroyed first, while the members that it was given still exist.
  autoops::AutoOpsEngine engine;
};

}  // namespace loom::corvane::wiring
