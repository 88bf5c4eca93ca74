/*
 * Measures how many bytes a project's rows take in the database and keeps that figure in memory.
 * Counted sums the stored sizes table by table, with conditions that decide whose each row is. Of
 * answers from counts_ and has Recount fill it when no valid count is there. Between counts, Add,
 * Reserve and Settle move the figure along as writes happen, and Recount merges those movements
 * into what it read. mutex_ guards counts_ and is not held while the database is queried.
 */
#include "corvane/repository/kept_rows.h"

#include <algorithm>
#include <span>
#include <vector>

#include "corvane/model/acceptance.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/amoeba.h"
#include "corvane/model/arbitration.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/change_log.h"
#include "corvane/model/cockpit.h"
#include "corvane/model/connector.h"
#include "corvane/model/conversation.h"
#include "corvane/model/deep_research.h"
#include "corvane/model/deploy.h"
#include "corvane/model/edge.h"
#include "corvane/model/event.h"
#include "corvane/model/flow.h"
#include "corvane/model/flow_request.h"
#include "corvane/model/growth_advice.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/interaction.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/ledger.h"
#include "corvane/model/local_setting.h"
#include "corvane/model/marketing.h"
#include "corvane/model/media_task.h"
#include "corvane/model/meeting.h"
#include "corvane/model/notification.h"
#include "corvane/model/objective.h"
#include "corvane/model/optimization.h"
#include "corvane/model/org_document.h"
#include "corvane/model/org_stage.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_template.h"
#include "corvane/model/report.h"
#include "corvane/model/role_template.h"
#include "corvane/model/role_version.h"
#include "corvane/model/sales.h"
#include "corvane/model/share.h"
#include "corvane/model/skill.h"
#include "corvane/model/strategy.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/webhook_config.h"

namespace loom::corvane::repository {
namespace {

// What the database stores of the columns, compressed where it compresses them, read without
// unpacking what lies out of the row.
std::string StoredSize(std::span<const std::string_view> columns) {
  // The result is one SQL expression for a row: title and body give
  // "COALESCE(pg_column_size(title), 0) + COALESCE(pg_column_size(body), 0)". Without COALESCE one
  // null column would make the whole row's sum null, and the row would drop out of the total. The
  // names go into the SQL as text, not as bound values, so they must be fixed names from this
  // code, and there must be at least one.
  std::string sum;
  for (const std::string_view column : columns) {
    if (!sum.empty()) sum += " + ";
    sum += fmt::format("COALESCE(pg_column_size({}), 0)", column);
  }
  return sum;
}

// A null project_id and an empty one are the same here: both match the project "".
constexpr auto kOfProject = "COALESCE(project_id, '') = ?";
// Of the tables that number their projects.
constexpr auto kOfNumberedProject = "project_id::text = ?";
// For rows that are reached through the task they belong to. The inner select does not test
// deleted_at, so sources of a soft-deleted task still count, as the task's own row does.
constexpr auto kInResearchOf =
    "task_id IN (SELECT task_id FROM deep_research_tasks WHERE COALESCE(project_id, '') = ?)";
// The same way for the journal of queued tasks, which is reached through task_queue.
constexpr auto kInTaskOf =
    "task_id IN (SELECT task_id FROM task_queue WHERE COALESCE(project_id, '') = ?)";
// The same way for the questions asked through a share link, which are reached through the link's
// share_id.
constexpr auto kInShareOf =
    "share_id IN (SELECT share_id FROM share_configs WHERE COALESCE(project_id, '') = ?)";

// Of what belongs to the engine rather than to a project (connectors, their versions and calls,
// skills, the role library, the flows' definitions): counted to the project that it was charged
// to, else as no project's.
constexpr auto kChargedTo = "COALESCE(charged_project_id, '') = ?";
// A role's id is its agent's.
constexpr auto kOfRoleOf = "role_id IN (SELECT agent_id FROM agents WHERE project_id = ?)";
// What hangs on an agent follows the agent's present project: if the agent's project_id changes,
// these rows count for the new project at the next count.
constexpr auto kOfAgentOf = "agent_id IN (SELECT agent_id FROM agents WHERE project_id = ?)";
// Built-in templates are the engine's own and grow with nobody's text.
constexpr auto kOfTemplateFrom = "COALESCE(source_project_id, '') = ? AND NOT is_builtin";

// The values are bound to the question marks of the condition in order, so there must be as many
// of them as it has placeholders.
template <db::Record R, typename... Args>
Result<int64_t> SumWhere(const db::Database& db, const Context& ctx,
                         const std::vector<std::string_view>& columns, std::string_view condition,
                         const Args&... values) {
  // Unscoped lets soft-deleted rows into the sum, since they still take up room. The word template
  // before Sum is needed because the query's type depends on R; without it the compiler would read
  // the angle bracket as a comparison.
  return db.From<R>(ctx)
      .Unscoped()
      .Where(condition, values...)
      .template Sum<int64_t>(StoredSize(columns));
}

// The form for conditions with a single placeholder, which is the project. A condition that names
// the project twice has to go through SumWhere.
template <db::Record R>
Result<int64_t> SumOf(const db::Database& db, const Context& ctx, std::string_view condition,
                      std::string_view project_id, const std::vector<std::string_view>& columns) {
  return SumWhere<R>(db, ctx, columns, condition, project_id);
}

// A table's vectors' column is there only where the database has pgvector.
Result<bool> Embedded(const db::Database& db, const Context& ctx, std::string_view table) {
  // Needed before the column is named in a sum, because a query that names a column which does not
  // exist fails, and the whole count would fail with it. The table's name is compared as a value
  // here, so it can be bound.
  return db.ScanOne<bool>(ctx,
                          "SELECT EXISTS (SELECT 1 FROM information_schema.columns WHERE "
                          "table_name = ? AND column_name = 'embedding')",
                          table);
}

}  // namespace

// Runs one sum after another and returns at the first that fails, so a partial total is never
// handed out. It touches neither counts_ nor mutex_; storing the result is left to Recount. A
// table that is to be weighed needs its own sum here, with a condition that gives each row, or
// each column where a row is split, to one project alone; otherwise bytes would be counted twice
// over the projects.
Result<uint64_t> KeptRows::Counted(const Context& ctx, std::string_view project_id) const {
  const std::string_view p = project_id;
  int64_t sum = 0;
  sum += TRY(SumOf<model::Event>(
      db_, ctx, kOfProject, p,
      {"source_event_id", "title", "content", "raw_payload", "assigned_agents", "process_result"}));
  // A conversation's own project goes before the charged one. A row with an empty project_id that
  // is charged to p1 counts for p1; a row of p2 that is charged to p1 counts for p2 only.
  sum += TRY(SumOf<model::Conversation>(db_, ctx, kOfChargedProject, p, {"title", "summary"}));
  // The project is passed twice because kOfChargedConversation has two placeholders. For the
  // project "" only its first half can match, with the uncharged messages of conversations outside
  // any project, since the second half demands a project_id that is not empty.
  sum += TRY(SumWhere<model::ChatMessage>(
      db_, ctx, {"content", "reasoning_content", "tool_calls", "attachments"},
      kOfChargedConversation, p, p));
  sum += TRY(SumWhere<model::ChatAttachment>(db_, ctx, {"filename", "parsed_text"},
                                             kOfChargedConversation, p, p));
  sum += TRY(SumOf<model::Meeting>(db_, ctx, kOfProject, p,
                                   {"title", "participants", "raw_content", "summary", "decisions",
                                    "action_items", "doc_ids", "error_msg"}));
  sum += TRY(SumOf<model::MeetingActionItem>(db_, ctx, kOfProject, p, {"content", "assignee"}));
  sum += TRY(SumOf<model::DeepResearchTask>(db_, ctx, kOfProject, p,
                                            {"topic", "sub_questions", "kb_ids", "error_msg"}));
  sum += TRY(SumOf<model::DeepResearchSource>(db_, ctx, kInResearchOf, p,
                                              {"title", "url", "doc_name", "snippet"}));
  sum += TRY(SumOf<model::InteractionLog>(db_, ctx, kOfProject, p,
                                          {"prompt", "output", "tool_calls", "feedback_note"}));
  sum += TRY(SumOf<model::GuidedSession>(
      db_, ctx, kOfProject, p,
      {"collected", "summary_json", "strategy_json", "history", "research_ref"}));
  sum += TRY(SumOf<model::ShareConfig>(db_, ctx, kOfProject, p,
                                       {"name", "description", "kb_ids", "created_by"}));
  sum += TRY(SumOf<model::ShareUsageLog>(db_, ctx, kInShareOf, p, {"question"}));
  sum += TRY(SumOf<model::ShareSession>(db_, ctx, kOfProject, p, {"session_id", "share_id"}));
  sum += TRY(SumOf<model::TaskQueue>(
      db_, ctx, kOfProject, p,
      {"description", "input_data", "kb_ids", "injected_data", "output_data", "error_msg"}));
  // The quotes around desc are part of the column's name in the SQL: DESC is a reserved word, and
  // unquoted the query would not parse.
  sum += TRY(SumOf<model::AutoOpsTask>(
      db_, ctx, kOfProject, p, {"\"desc\"", "done_when", "prompt_override", "kb_ids", "reason"}));
  sum +=
      TRY(SumOf<model::ChangeLog>(db_, ctx, kOfProject, p, {"detail", "reason", "rollback_point"}));
  sum += TRY(SumOf<model::DecisionTrace>(db_, ctx, kOfProject, p,
                                         {"input_snapshot", "rules_hit", "llm_reasoning"}));
  sum += TRY(SumOf<model::HumanTaskNode>(db_, ctx, kOfProject, p,
                                         {"title", "\"desc\"", "notify_channels", "email",
                                          "reply_content", "raci", "escalation_chain", "handler"}));
  sum += TRY(
      SumOf<model::ArbitrationCase>(db_, ctx, kOfProject, p,
                                    {"topic", "agent_proposals", "conflict_points",
                                     "final_decision", "participant_ids", "escalation_reason"}));
  sum += TRY(SumOf<model::DecisionLog>(
      db_, ctx, kOfProject, p,
      {"original_proposal", "arbitration_result", "rejection_reason", "reviews"}));
  sum +=
      TRY(SumOf<model::MarketingCampaign>(db_, ctx, kOfProject, p, {"name", "goal", "settings"}));
  sum += TRY(SumOf<model::MarketingContent>(
      db_, ctx, kOfProject, p, {"title", "body", "target_audience", "keywords", "metrics"}));
  sum += TRY(SumOf<model::LeadInfo>(
      db_, ctx, kOfProject, p,
      {"source", "company_name", "contact_name", "email", "phone", "industry", "notes", "extra"}));
  sum += TRY(SumOf<model::AmoebaInternalPrice>(db_, ctx, kOfProject, p,
                                               {"provider_role", "consumer_role", "price_unit"}));
  // The numbered project_id is compared as text, so the project "42" matches 42. The project ""
  // matches no number, so these tables add nothing to the count of no project.
  sum += TRY(SumOf<model::ProjectLedger>(db_, ctx, kOfNumberedProject, p,
                                         {"type", "category", "description", "reference"}));
  sum += TRY(SumOf<model::DashboardCard>(
      db_, ctx, kOfNumberedProject, p,
      {"title", "type", "chart_key", "sql_text", "html_option", "created_by"}));
  // A connector that was charged to nobody has a null or empty charged_project_id and so counts
  // for the project "".
  sum += TRY(SumOf<model::Connector>(db_, ctx, kChargedTo, p,
                                     {"name", "type", "protocol", "description", "tool_definitions",
                                      "config", "data_scope", "review_policy", "last_error"}));
  sum += TRY(SumOf<model::ConnectorVersion>(db_, ctx, kChargedTo, p,
                                            {"name", "type", "config_snapshot", "tool_definitions",
                                             "permission_config", "created_by", "note"}));
  sum +=
      TRY(SumOf<model::ConnectorAuditLog>(db_, ctx, kChargedTo, p,
                                          {"agent_id", "task_id", "action", "request", "response",
                                           "raw_request", "reviewer_id", "review_note"}));
  sum += TRY(
      SumOf<model::Skill>(db_, ctx, kChargedTo, p, {"name", "category", "definition", "notes"}));
  sum += TRY(SumOf<model::AgentConfig>(db_, ctx, kOfProject, p,
                                       {"agent_id", "agent_name", "role", "xml_content",
                                        "cron_expr", "event_triggers", "system_prompt", "tools"}));
  sum += TRY(SumOf<model::AgentRun>(db_, ctx, kOfProject, p,
                                    {"run_id", "agent_id", "agent_name", "trigger_mode",
                                     "trigger_source", "task_id", "event_id", "result", "error"}));
  sum += TRY(SumOf<model::RoleVersion>(db_, ctx, kOfRoleOf, p,
                                       {"prompt", "enabled_skills", "disabled_skills",
                                        "output_format", "engine", "cli_args", "kb_ids", "note"}));
  sum += TRY(SumOf<model::RoleExperience>(db_, ctx, kOfRoleOf, p,
                                          {"task_id", "content", "source", "sop"}));
  sum += TRY(SumOf<model::ProjectTemplate>(
      db_, ctx, kOfTemplateFrom, p,
      {"name", "category", "industry", "description", "icon", "preset_agent_config",
       "preset_flow_yaml", "preset_budget", "preset_kb_structure", "approval_nodes"}));
  sum += TRY(SumOf<model::TemplateApplication>(db_, ctx, "target_project_id = ?", p,
                                               {"applied_by", "applied_config"}));
  sum += TRY(SumOf<model::AgentTaskLog>(db_, ctx, kInTaskOf, p, {"message", "meta"}));
  sum += TRY(SumOf<model::KnowledgeBase>(db_, ctx, kOfChargedProject, p,
                                         {"name", "description", "config"}));
  sum += TRY(SumOf<model::KnowledgeDocument>(
      db_, ctx, kOfChargedProject, p,
      {"file_name", "file_type", "file_path", "md5", "error_message", "metadata"}));
  // The list is a vector of its own because its last column depends on the database. Whether the
  // column is there is asked at each count and not remembered, so a database that gains it later
  // is measured with its vectors from the next count on.
  std::vector<std::string_view> chunk = {"doc_name", "content", "metadata"};
  if (TRY(Embedded(db_, ctx, "knowledge_chunks"))) chunk.push_back("embedding");
  sum += TRY(SumOf<model::KnowledgeChunk>(db_, ctx, kOfChargedProject, p, chunk));
  std::vector<std::string_view> study = {"original_req", "best_output", "original_output", "tags",
                                         "metadata"};
  // Asked for this table separately, since one of the two tables may have the column without the
  // other.
  if (TRY(Embedded(db_, ctx, "case_studies"))) study.push_back("embedding");
  sum += TRY(SumOf<model::CaseStudy>(db_, ctx, kOfProject, p, study));
  // What a project's people set down of its aims, settings, leases and notices.
  sum += TRY(SumOf<model::Objective>(db_, ctx, kOfProject, p,
                                     {"title", "description", "kr", "tasks", "weights"}));
  sum += TRY(
      SumOf<model::StrategyPlan>(db_, ctx, kOfProject, p, {"vision", "swot", "market", "roadmap"}));
  sum += TRY(SumOf<model::Milestone>(db_, ctx, kOfProject, p, {"name", "description"}));
  sum += TRY(SumOf<model::PermissionLease>(
      db_, ctx, kOfProject, p, {"task_id", "agent_id", "action", "scope", "granted_by"}));
  sum += TRY(SumOf<model::Notification>(
      db_, ctx, kOfNumberedProject, p,
      {"type", "title", "content", "priority", "source", "ref_id", "ref_url"}));
  sum += TRY(SumOf<model::ProjectConfig>(
      db_, ctx, kOfProject, p,
      {"project_name", "company_name", "description", "config", "terminate_goal", "project_prompt",
       "budget_categories", "red_channel_rules", "raci_default", "degrade_strategy",
       "strategy_json"}));
  // A project's agents and the flows that it runs; the role library and the flows' definitions
  // are shared by the whole engine, and so no project's.
  sum += TRY(SumOf<model::Agent>(
      db_, ctx, kOfProject, p,
      {"agent_id", "name", "role", "owner_id", "role_description", "responsibility_boundary",
       "human_red_line", "capabilities", "constraints", "permissions", "metadata"}));
  sum += TRY(
      SumOf<model::AgentConnector>(db_, ctx, kOfAgentOf, p, {"agent_id", "connector_id", "scope"}));
  sum += TRY(SumOf<model::AgentPerformance>(
      db_, ctx, kOfAgentOf, p,
      {"agent_id", "task_id", "assignment_path", "rework_reason", "user_feedback"}));
  sum += TRY(SumOf<model::FlowInstance>(db_, ctx, kOfProject, p,
                                        {"task_id", "context", "history", "error_message"}));
  sum += TRY(SumOf<model::FlowDefinition>(
      db_, ctx, kChargedTo, p,
      {"flow_id", "name", "description", "yaml_content", "nodes_json", "created_by"}));
  // The offline tasks, approval requests and compliance holds that flows wait on are the
  // engine's too: what a caller wrote of them counts to the project charged with it. Of an
  // offline task, that is the task to its creator, its feedback to the one that closed it (to the
  // last writer of a row closed before the closer was kept apart) and each thread message to its
  // writer; of an approval request or a hold, only the comment given with its decision.
  sum += TRY(SumOf<model::OfflineTask>(db_, ctx, kChargedTo, p,
                                       {"task_id", "instance_id", "node_id", "title", "description",
                                        "assignee", "priority", "web_url", "thread_context"}));
  // A second sum over the same table, for feedback alone. With a task charged to p1 and a
  // feedback_project_id of p2, p1 gets the columns above and p2 gets the feedback. The two lists
  // must share no column, or it would be counted twice when both projects are the same. Only a
  // null feedback_project_id falls back to the charged project; an empty one makes the feedback no
  // project's.
  sum += TRY(SumOf<model::OfflineTask>(
      db_, ctx, "COALESCE(feedback_project_id, charged_project_id, '') = ?", p, {"feedback"}));
  // timestamp is quoted so that PostgreSQL reads it as a column and not as the name of a type.
  sum += TRY(SumOf<model::OfflineTaskMessage>(db_, ctx, kChargedTo, p,
                                              {"task_id", "role", "content", "\"timestamp\""}));
  sum += TRY(SumOf<model::ApprovalRequest>(db_, ctx, kChargedTo, p, {"review_comment"}));
  sum += TRY(SumOf<model::ComplianceLog>(db_, ctx, kChargedTo, p, {"review_comment"}));
  // One list serves the two sums below, so both tables must have all of these columns.
  const std::vector<std::string_view> role = {
      "category",       "role_key", "role_name", "role_description", "responsibility_boundary",
      "human_red_line", "skills",   "connectors"};
  sum += TRY(SumOf<model::RoleTemplateRecord>(db_, ctx, kChargedTo, p, role));
  sum += TRY(SumOf<model::RoleTemplateVersion>(db_, ctx, kChargedTo, p, role));
  // The advice on growing its organisation, with the reasons given to decline it; the prompts of
  // its generated media; the texts that its edge nodes deliver beside or in place of a file; the
  // recipients and channels of its reports.
  sum += TRY(SumOf<model::GrowthAdvice>(
      db_, ctx, kOfProject, p,
      {"title", "reason", "role_key", "role_name", "responsibility", "skills_draft", "benchmark",
       "applied_by", "decided_by", "evidence"}));
  sum += TRY(SumOf<model::MediaTask>(db_, ctx, kOfProject, p,
                                     {"prompt", "product_path", "error", "created_by"}));
  sum += TRY(SumOf<model::EdgeDocument>(db_, ctx, kOfProject, p,
                                        {"client_id", "file_name", "file_path", "source_type",
                                         "doc_source", "kb_scope", "kb_id", "clean_text"}));
  sum += TRY(
      SumOf<model::EdgeClient>(db_, ctx, kOfProject, p, {"client_id", "device_name", "version"}));
  // The handbooks written for the workers that it hired, of the texts accepted for their roles.
  sum +=
      TRY(SumOf<model::OrgDocument>(db_, ctx, kOfProject, p, {"title", "content", "source_refs"}));
  // Of an acceptance record, the reply of the person who reviewed it.
  sum += TRY(SumOf<model::AcceptanceRecord>(db_, ctx, kOfProject, p, {"human_reply"}));
  sum += TRY(SumOf<model::ReportConfig>(db_, ctx, kOfProject, p, {"recipients", "push_channels"}));
  sum += TRY(SumOf<model::AIReport>(db_, ctx, kOfProject, p,
                                    {"type", "title", "content", "suggestion", "status"}));
  sum += TRY(SumOf<model::ReportRecord>(
      db_, ctx, kOfProject, p,
      {"report_type", "title", "summary", "content", "status", "push_status", "error_msg"}));
  sum += TRY(SumOf<model::DeployJob>(db_, ctx, kOfNumberedProject, p,
                                     {"build_log", "deploy_log", "product_url", "error_msg"}));
  // The outgoing webhooks are the engine's.
  sum += TRY(SumOf<model::WebhookConfig>(db_, ctx, kChargedTo, p, {"name", "url", "events"}));
  // The engine's settings (the optimiser's among them) are no project's.
  sum += TRY(SumOf<model::LocalSetting>(db_, ctx, "COALESCE(NULLIF(project_id, 0)::text, '') = ?",
                                        p, {"key", "value"}));
  // The shared expression is turned into a condition here, with the project as its one
  // placeholder. It ends in '' and not in null, so a report whose target is neither a known agent
  // nor a known skill still matches the project "".
  sum += TRY(SumOf<model::OptimizationReport>(
      db_, ctx, fmt::format("{} = ?", kOptimizationTargetProject), p, {"feedback"}));
  return static_cast<uint64_t>(sum);
}

// Gives the remembered figure, or counts first when there is none. A failed count is returned as
// the error and leaves the entry not taken, so the next call tries again.
Result<uint64_t> KeptRows::Of(const Context& ctx, std::string_view project_id) const {
  {
    // The lock ends with this block because Recount takes mutex_ itself, and a std::mutex must not
    // be locked twice by one thread. Two callers may thus both count the same project at first;
    // each stores a full count, so nothing is added up twice.
    const std::lock_guard lock(mutex_);
    // An entry can exist before any count was taken. After Add of 100 bytes to a new project,
    // bytes is 100 but taken is false, and 100 is not what the project holds.
    if (const auto found = counts_.find(project_id);
        found != counts_.end() && found->second.taken) {
      return found->second.bytes;
    }
  }
  TRY(Recount(ctx, project_id));
  // After a successful Recount the entry is there, and no method erases entries, so find cannot
  // come back empty-handed.
  const std::lock_guard lock(mutex_);
  return counts_.find(project_id)->second.bytes;
}

KeptRows::Count& KeptRows::CountOf(std::string_view project_id) const {
  // The map's std::less<> lets it be searched by string_view, so a std::string is built only for a
  // new entry. The reference returned stays valid when other entries are added, but its fields may
  // be used only while mutex_ is held.
  auto found = counts_.find(project_id);
  if (found == counts_.end()) found = counts_.emplace(std::string(project_id), Count()).first;
  return found->second;
}

void KeptRows::Add(std::string_view project_id, uint64_t bytes) const {
  const std::lock_guard lock(mutex_);
  Count& count = CountOf(project_id);
  // bytes is the running figure, while added only grows, so that Recount can tell from its
  // difference how much was written while it was counting.
  count.bytes += bytes;
  count.added += bytes;
}

void KeptRows::Reserve(std::string_view project_id, uint64_t bytes) const {
  const std::lock_guard lock(mutex_);
  Count& count = CountOf(project_id);
  // The bytes weigh at once, before the write, so that parallel writers see each other's claims.
  // From here on bytes is at least as large as reserved, which Settle relies on.
  count.bytes += bytes;
  count.reserved += bytes;
}

void KeptRows::Settle(std::string_view project_id, uint64_t bytes, bool written) const {
  const std::lock_guard lock(mutex_);
  const auto found = counts_.find(project_id);
  // Reserve makes the entry, so without one there is nothing to settle.
  if (found == counts_.end()) return;
  Count& count = found->second;
  // No more is settled than is still reserved, or the unsigned subtraction would wrap round:
  // settling 120 where 100 are reserved moves 100.
  bytes = std::min(bytes, count.reserved);
  count.reserved -= bytes;
  // The bytes were put into the figure by Reserve, so a write that went through only moves them
  // from reserved to added. From 1000, reserving 200 gives 1200; settled as written it stays 1200,
  // otherwise it goes back to 1000.
  if (written) {
    count.added += bytes;
  } else {
    count.bytes -= std::min(bytes, count.bytes);
  }
}

void KeptRows::Forget() const {
  const std::lock_guard lock(mutex_);
  // Only the flag is cleared. Erasing the entries would lose reservations that are still to be
  // settled, and would set added back to 0 under a Recount in progress, whose subtraction would
  // then wrap round.
  for (auto& [project, count] : counts_) count.taken = false;
}

Result<void> KeptRows::Recount(const Context& ctx, std::string_view project_id) const {
  // Stays 0 for a project without an entry, which is right, as a new entry's added starts at 0
  // too.
  uint64_t added_before = 0;
  {
    // added must be read before the count starts. Read later, a write in between could be missing
    // both from the count and from the difference.
    const std::lock_guard lock(mutex_);
    if (const auto found = counts_.find(project_id); found != counts_.end()) {
      added_before = found->second.added;
    }
  }
  // Runs without the lock, so that Add, Reserve and reads of other projects do not wait for the
  // many queries. On failure it returns here and the earlier figure stays as it was.
  const uint64_t counted =
      TRY(Counted(ctx, project_id), "count the rows of project {}", project_id);
  const std::lock_guard lock(mutex_);
  // Looked up afresh, since the entry may not have existed before the count. With added at 500
  // before and 530 now, 1000 counted and 20 reserved, bytes becomes 1000 + 30 + 20 = 1050. A
  // reservation settled as written meanwhile has moved from reserved to added and is still
  // included.
  Count& count = CountOf(project_id);
  // What was added while the rows were counted may be in the count or not: it is taken as not.
  count.bytes = counted + (count.added - added_before) + count.reserved;
  count.taken = true;
  return {};
}

}  // namespace loom::corvane::repository
