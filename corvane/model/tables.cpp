/*
 * Gathers the table descriptions of the records into one ordered list for the schema migration.
 * Each record type contributes the address of the description that its Table() returns, so the
 * list owns no description and copies none. The array is filled on the first call of AllTables(),
 * and later calls hand out the same one. A record that is not named in the list gets no table from
 * a migration that works from it.
 */
#include "corvane/model/tables.h"

#include <array>

#include "corvane/model/acceptance.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/amoeba.h"
#include "corvane/model/arbitration.h"
#include "corvane/model/audit.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/auto_ops_round.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/backup.h"
#include "corvane/model/budget_state.h"
#include "corvane/model/change_log.h"
#include "corvane/model/cockpit.h"
#include "corvane/model/connector.h"
#include "corvane/model/conversation.h"
#include "corvane/model/deep_research.h"
#include "corvane/model/deploy.h"
#include "corvane/model/edge.h"
#include "corvane/model/event.h"
#include "corvane/model/feature_flag.h"
#include "corvane/model/flow.h"
#include "corvane/model/flow_request.h"
#include "corvane/model/growth_advice.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/interaction.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/ledger.h"
#include "corvane/model/llm_call_log.h"
#include "corvane/model/local_setting.h"
#include "corvane/model/marketing.h"
#include "corvane/model/media_task.h"
#include "corvane/model/meeting.h"
#include "corvane/model/notification.h"
#include "corvane/model/objective.h"
#include "corvane/model/optimization.h"
#include "corvane/model/org_document.h"
#include "corvane/model/org_stage.h"
#include "corvane/model/paper_trading.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_grant.h"
#include "corvane/model/project_template.h"
#include "corvane/model/report.h"
#include "corvane/model/resource_budget.h"
#include "corvane/model/resume_assessment.h"
#include "corvane/model/role_template.h"
#include "corvane/model/role_version.h"
#include "corvane/model/sales.h"
#include "corvane/model/share.h"
#include "corvane/model/skill.h"
#include "corvane/model/skill_maturity.h"
#include "corvane/model/strategy.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/token_billing_record.h"
#include "corvane/model/trust.h"
#include "corvane/model/webhook_config.h"

namespace loom::corvane::model {
namespace {

// The records are template arguments, so the array's length follows from the list and cannot
// disagree with it. The db::Record constraint turns a wrong type into a compile error.
template <db::Record... Records>
std::array<const db::Schema*, sizeof...(Records)> TablesOf() {
  // The pack expands in argument order, so entry n belongs to the nth type. Only the address is
  // kept: Table() has to return a reference to something that outlives the list, as a
  // function-local static does, and not to a temporary.
  return {&Records::Table()...};
}

}  // namespace

// The span's elements are constant at both levels, so a caller can change neither the list nor a
// description through it.
std::span<const db::Schema* const> AllTables() {
  // The order matters, because the tables are synchronised in it. A new record needs its header
  // included above and its name here. The list holds 114 records, and the schema test expects 114
  // int8 id columns, so adding a record with such an id means raising that count too.
  static const auto tables = TablesOf<
      ProjectConfig, TaskQueue, InteractionLog, LLMCallLog, KnowledgeBase, KnowledgeDocument,
      KnowledgeChunk, CaseStudy, AgentTaskLog, Agent, Skill, AgentSkill, Connector, AgentConnector,
      ConnectorAuditLog, AgentPerformance, RoleTemplateVersion, RoleTemplateRecord, FlowDefinition,
      FlowInstance, ComplianceLog, ApprovalRequest, OfflineTask, OfflineTaskMessage, ProjectLedger,
      BudgetAlert, DashboardCard, LocalSetting, Conversation, ChatMessage, ChatAttachment, Event,
      EventAssignment, AgentRun, AgentConfig, AgentRunStats, OptimizationReport, StrategyPlan,
      Milestone, DeployConfig, DeployJob, FeatureFlag, MarketingCampaign, MarketingContent,
      LeadInfo, MarketingChannel, Notification, BackupConfig, BackupRecord, ResourceBudget,
      ResourceConsumption, ReportConfig, ReportRecord, AgentTrustProfile, TrustAuditLog,
      TrustEscalationRule, ArbitrationCase, DecisionLog, ProjectTemplate, TemplateApplication,
      AutoOpsTask, AutoOpsSchedule, AutoOpsRound, AutoOpsProgress, AutoOpsMeta, TaskLogBinding,
      UnbilledRound, RoundLogCursor, TokenBillingRecord, RoleVersion, RoleExperience, HumanTaskNode,
      AIReport, Objective, PermissionLease, AuditReport, RiskItem, OrgDocument, ChangeLog,
      ResumeAssessment, GuidedSession, AcceptanceRecord, TestRunRecord, BudgetState, FeedbackRecord,
      AmoebaDailyStat, AmoebaInternalPrice, CrmPipeline, CockpitAlert, ConnectorVersion, Meeting,
      MeetingActionItem, ShareConfig, ShareSession, ShareUsageLog, DeepResearchTask,
      DeepResearchSource, WebhookConfig, OrgStage, OrgChartNode, GrowthAdvice, CapabilityCatalog,
      AgentRegulation, DecisionTrace, SkillMaturity, SkillUsageLog, EdgeClient, EdgeCommand,
      EdgeDocument, MediaTask, ProjectGrant, PaperOrder, PaperFill, PaperPosition>();
  // The array converts to a span that merely points into it. It must stay static: a local array
  // would be gone by the time the caller read the span.
  return tables;
}

}  // namespace loom::corvane::model
