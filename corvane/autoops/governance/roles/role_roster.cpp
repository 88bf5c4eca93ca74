/*
 * Joins worker agents to their versions and experiences for listing, creation, configuration and
 * drafting. Each write first works out the bytes it will store and then runs as a callback of
 * rows_.Keep, so the size has to be taken before the callback moves any text away. Page reads and
 * drafts carry on with empty data when a query fails, whereas Find and the writes hand an error
 * back.
 */
#include "corvane/autoops/governance/roles/role_roster.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/errors/errors.h"
#include "corvane/repository/lenient_page.h"

namespace loom::corvane::autoops {
namespace {

using model::Agent;
using model::RoleExperience;
using model::RoleVersion;

// Eight characters are the part of a UUID before its first hyphen, so a made-up id is "role-" and
// eight hex digits, 13 characters in all.
constexpr size_t kRoleIDDigits = 8;
constexpr int64_t kSOPExperiences = 20;

// What a version keeps of `spec`, with the settings that it may inherit from `parent`.
uint64_t VersionBytes(const NewRoleVersion& spec, const RoleVersion& parent) {
  // The parent's settings are counted even where the spec replaces them, so the sum can exceed
  // what is stored: an engine of 6 bytes over a parent's of 4 counts as 10.
  return spec.role_id.size() + spec.prompt.size() + spec.note.size() + spec.settings.Bytes() +
         parent.enabled_skills.size() + parent.disabled_skills.size() +
         parent.output_format.size() + parent.engine.size() + parent.cli_args.size() +
         parent.kb_ids.size();
}

}  // namespace

db::Paged<RoleInfo> RoleRoster::List(const Context& ctx, std::string_view project_id,
                                     const Paging& paging) const {
  const auto workers = repository::FindPageOrEmpty(
      db_.From<Agent>(ctx)
          .Unscoped()
          .Select("agent_id, name, type, owner_id")  // what a listed role shows of its agent
          .Where("project_id = ? AND type = ?", project_id, model::AgentType::kWorker)
          .Order("id"),
      paging,
      {.count = "角色列表：Count 查询失败，total 将返回 0",
       .find = "ListRoles：Find 查询角色列表失败，返回列表为空",
       .scope = {"project_id", project_id}});
  db::Paged<RoleInfo> page{.total = workers.total};
  // Looks up the active version worker by worker, so a page of 20 workers takes 20 further
  // lookups.
  for (const Agent& worker : workers.list) page.list.push_back(InfoOf(ctx, worker));
  return page;
}

RoleInfo RoleRoster::InfoOf(const Context& ctx, const Agent& agent) const {
  RoleInfo info{agent.agent_id, agent.name, agent.type, agent.owner_id};
  // When the lookup gives no version, RoleInfo's defaults stand: version 0, status "inactive" and
  // zero figures.
  if (const auto active = roles_.GetActiveVersion(ctx, agent.agent_id)) {
    info.active_version = active->version;
    info.status = active->status;
    info.trials = active->trials;
    info.success_count = active->success_count;
    info.avg_cost = active->avg_cost;
  }
  return info;
}

Result<Agent> RoleRoster::Find(const Context& ctx, std::string_view project_id,
                               std::string_view role_id) const {
  // Matching on both columns makes a role of another project look the same as one that does not
  // exist.
  return db_.From<Agent>(ctx)
      .Where("project_id = ? AND agent_id = ?", project_id, role_id)
      .FirstOr(Fail(kErrNotFound));
}

Result<std::string> RoleRoster::Create(const Context& ctx, const std::string& project_id,
                                       NewRole role, const RoleVersionConfig& config) const {
  // A key of "writer" becomes both agent_id and role. Without a key the two differ: the id is
  // random, and role takes the name.
  Agent agent{
      .agent_id =
          FirstNonEmpty({role.role_key, "role-" + crypto::NewUuid().substr(0, kRoleIDDigits)}),
      .project_id = project_id,
      .name = role.name,
      .role = FirstNonEmpty({role.role_key, role.name}),
      .type = model::AgentType::kWorker,
      .owner_id = role.owner_id,
      .role_description = std::move(role.role_description),
      .responsibility_boundary = std::move(role.responsibility_boundary),
      .human_red_line = std::move(role.human_red_line),
      .status = model::AgentStatus::kActive,
  };
  // The first version's prompt is the description, or the name. A description goes on to the
  // version once the agent is written, rather than being held twice.
  NewRoleVersion first{.role_id = agent.agent_id,
                       .note = "初始角色创建",
                       .settings = RoleVersionSettings::Encode(config)};
  // Measured apart because first.prompt is still empty here and VersionBytes counts it as 0. A
  // description of 300 bytes adds 300 on top of the agent's own text; with no description, a name
  // of 6 bytes adds 6.
  const size_t prompt_bytes =
      agent.role_description.empty() ? agent.name.size() : agent.role_description.size();
  std::string role_id;
  // The agent and its version share one transaction, so a failure of either leaves neither. The
  // callback empties `first` and the description, so it must not run twice.
  TRY(rows_.Keep(ctx, project_id, agent.TextBytes() + VersionBytes(first, {}) + prompt_bytes, [&] {
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      TRY(tx.Create(ctx, agent), "角色建档失败");
      first.prompt =
          agent.role_description.empty() ? agent.name : std::exchange(agent.role_description, {});
      // Made over `tx`, since the member roles_ works on db_ and would write outside this
      // transaction.
      role_id = TRY(RoleManager(tx).CreateActiveVersion(ctx, std::move(first))).role_id;
      return {};
    });
  }));
  return role_id;
}

Result<RoleVersion> RoleRoster::Configure(const Context& ctx, std::string_view project_id,
                                          NewRoleVersion spec) const {
  // Read only to size the settings that may be inherited. A parent_id that matches no row counts
  // as a blank parent, while a failed query ends the call before anything is written.
  const auto parent = TRY(db_.From<RoleVersion>(ctx).WhereID(spec.parent_id).FirstOrNone());
  RoleVersion version;
  // The size is an argument, so it is computed before the callback moves `spec` away.
  TRY(rows_.Keep(ctx, project_id, VersionBytes(spec, parent.value_or(RoleVersion())),
                 [&]() -> Result<void> {
                   version = TRY(roles_.CreateVersion(ctx, std::move(spec)));
                   return {};
                 }));
  return version;
}

db::Query<RoleExperience> RoleRoster::Experiences(const Context& ctx,
                                                  std::string_view role_id) const {
  // The id settles ties between equal creation times, so that rows keep one order from page to
  // page.
  return db_.From<RoleExperience>(ctx)
      .Where("role_id = ?", role_id)
      .Order("created_at DESC, id DESC");
}

db::Paged<uint64_t> RoleRoster::ListExperienceIDs(const Context& ctx, std::string_view role_id,
                                                  const Paging& paging) const {
  return repository::FindPageIDsOrEmpty(
      Experiences(ctx, role_id), paging,
      {.count = "角色经验列表：Count 查询失败，total 将返回 0",
       .find = "ListRoleExperiences：Find 查询角色经验列表失败，返回列表为空",
       .scope = {"role_id", role_id}});
}

Result<RoleExperience> RoleRoster::AddExperience(const Context& ctx, std::string_view project_id,
                                                 RoleExperience experience) const {
  const uint64_t kept = experience.task_id.size() + experience.content.size() +
                        experience.source.size() + experience.sop.size();
  TRY(rows_.Keep(ctx, project_id, kept, [&] { return db_.Create(ctx, experience); }));
  return experience;
}

SOPDraft RoleRoster::DraftSOP(const Context& ctx, const Agent& role) const {
  const auto experiences = roles_.ListExperiences(ctx, role.agent_id, kSOPExperiences);
  // A failure is logged, and the draft is still made, as if the role had no experiences.
  log::WarnIfFailed(experiences, "GenerateSopDraft：Find 查询角色经验失败，experiences 将为空",
                    {{"role_id", role.agent_id}});
  return GenerateSOPDraft(FirstNonEmpty({role.name, role.agent_id}),
                          experiences.value_or(std::vector<RoleExperience>()));
}

}  // namespace loom::corvane::autoops
