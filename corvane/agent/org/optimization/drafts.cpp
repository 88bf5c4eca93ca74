/*
 * Turns an optimization suggestion into a draft that waits for approval, leaving the versions in
 * use as they are. Suggestions for an agent or a prompt become a candidate role version, those for
 * a skill a draft skill version. Both copy the settings of an existing version, replace the one
 * text that was optimized and take the next version number. The size of the stored texts is
 * reported to `rows_` once the row is written.
 */
#include "corvane/agent/org/optimization/drafts.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/org/optimization/vocabulary.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::agent {
namespace {

using model::RoleVersion, model::RoleVersionStatus;

// Stored with both kinds of draft, where its bytes count towards the size, and also sent as the
// message of the approval event.
constexpr auto kDraftNote =
    "优化建议草稿（待审核）：由优化建议自动生成，未经人工批准/灰度择优不生效";

// The model may name an agent or one of its configurations.
std::string RoleIDOf(const Context& ctx, const db::Database& db, const std::string& target_id) {
  // If several configurations match, the one with the highest version gives the agent id. A lookup
  // that fails or finds nothing leaves the target id to serve as the role id.
  const auto config = db.From<model::AgentConfig>(ctx)
                          .Where("agent_id = ? OR config_id = ?", target_id, target_id)
                          .Order("version DESC")
                          .FirstOrNone();
  return config && *config ? (*config)->agent_id : target_id;
}

// It inherits all but its prompt from the active version; without one, the columns' defaults.
Result<RoleVersion> InsertCandidate(const Context& ctx, const db::Database& tx,
                                    const std::string& role_id, const std::string& prompt) {
  // Taken before the highest version is read. Two drafts made for one role at the same time could
  // otherwise both read 7 and both try to become 8. The key contains the role, so drafts for other
  // roles need not wait.
  TRY(tx.AdvisoryLock(ctx, "role_version:" + role_id));
  const auto versions = tx.From<RoleVersion>(ctx).Where("role_id = ?", role_id);
  const auto highest = TRY(versions.Aggregate<int64_t>("MAX(version)"), "query max role version");
  const auto actives = versions.Where("status = ?", RoleVersionStatus::kActive);
  // A failed query is returned as an error; only the absence of an active version leads to the
  // defaults. If several are active, the highest version is the one copied.
  const RoleVersion active =
      TRY(actives.Order("version DESC").FirstOrNone()).value_or(RoleVersion());
  // The candidate status is what keeps the draft apart from the active version, and parent_id
  // records which version it was copied from. A new setting of a role version has to be copied
  // here too, or drafts would lose it.
  RoleVersion candidate{.role_id = role_id,
                        .version = highest + 1,
                        .prompt = prompt,
                        .enabled_skills = active.enabled_skills,
                        .disabled_skills = active.disabled_skills,
                        .output_format = active.output_format,
                        .engine = active.engine,
                        .cli_args = active.cli_args,
                        .kb_ids = active.kb_ids,
                        .parent_id = active.id,
                        .status = RoleVersionStatus::kCandidate,
                        .note = kDraftNote};
  TRY(tx.Create(ctx, candidate), "create draft role version");
  return candidate;
}

// Adds up the text columns that InsertCandidate fills from the prompt, the active version and the
// note; a text column added there belongs in this sum as well.
uint64_t TextBytes(const RoleVersion& version) {
  return version.prompt.size() + version.enabled_skills.size() + version.disabled_skills.size() +
         version.output_format.size() + version.engine.size() + version.cli_args.size() +
         version.kb_ids.size() + version.note.size();
}

}  // namespace

// Agent and prompt suggestions share a path because both end as a new prompt for a role. An
// unknown type is refused before anything is written.
Result<void> SuggestionDrafts::ApplyOneSuggestion(const Context& ctx,
                                                  const model::Suggestion& suggestion) const {
  const std::string& type = suggestion.target_type;
  if (IsOneOf(type, {OptimizationTargetType::kAgent, OptimizationTargetType::kPrompt})) {
    return ApplyPromptDraft(ctx, suggestion.target_id, suggestion.optimized_content);
  }
  if (type == OptimizationTargetType::kSkill) {
    return ApplySkillDraft(ctx, suggestion.target_id, suggestion.optimized_content);
  }
  return Errorf("unsupported target_type: {}", type);
}

Result<void> SuggestionDrafts::ApplyPromptDraft(const Context& ctx, const std::string& target_id,
                                                const std::string& prompt) const {
  const std::string role_id = RoleIDOf(ctx, db_, target_id);
  // The draft is committed before the steps below, so nothing is counted or announced for one that
  // was rolled back.
  const RoleVersion draft = TRY(db_.Transaction(
      ctx, [&](const db::Database& tx) { return InsertCandidate(ctx, tx, role_id, prompt); }));
  // A role's versions count to its agent's project; a role of no agent's is counted nowhere.
  const auto projects = db_.From<model::Agent>(ctx.Detached())
                            .Unscoped()
                            .Where("agent_id = ?", role_id)
                            .Pluck<std::string>("COALESCE(project_id, '')");
  // The draft already exists at this point, so a failed lookup is only a warning and the approval
  // event still goes out.
  if (log::WarnIfFailed(projects, "the project of a drafted role is unread",
                        {{"role_id", role_id}})) {
    // The list is empty if no agent has this id, and then nothing is counted.
    for (const std::string& project : *projects) rows_.Stored(project, TextBytes(draft));
  }
  events_.BroadcastTaskEvent(
      "optimization_draft_pending",
      {.task_id = fmt::format("role_version:{}", draft.id),
       .title = fmt::format("优化建议草稿待审核: 角色 {} v{}", role_id, draft.version),
       .status = "waiting_approval",
       .message = kDraftNote});
  log::Info("optimization suggestion saved as candidate draft, active version untouched",
            {{"role_id", role_id},
             {"version_id", draft.id},
             {"version", draft.version},
             {"parent_id", draft.parent_id}});
  return {};
}

Result<void> SuggestionDrafts::ApplySkillDraft(const Context& ctx, const std::string& skill_id,
                                               const std::string& definition) const {
  // A skill must already have a version, from which name, category and scope are taken; without
  // one this is an error, whereas a role can start from defaults.
  const auto latest = TRY(SkillVersions(ctx, db_, skill_id).First(), "query latest skill version");
  // From version 3 comes a draft with version 4, in which only the definition is new.
  model::Skill draft{.skill_id = skill_id,
                     .version = latest.version + 1,
                     .name = latest.name,
                     .category = latest.category,
                     .definition = definition,
                     .status = model::SkillStatus::kDraft,
                     .scope = latest.scope,
                     .notes = kDraftNote};
  TRY(db_.Create(ctx, draft), "create draft skill version");
  // Skills are the engine's, and a draft is charged to no project.
  rows_.Stored(
      "", draft.name.size() + draft.category.size() + draft.definition.size() + draft.notes.size());
  log::Info("optimization suggestion saved as skill draft version, bound versions untouched",
            {{"skill_id", skill_id}, {"version", draft.version}});
  return {};
}

}  // namespace loom::corvane::agent
