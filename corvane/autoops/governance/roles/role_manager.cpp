/*
 * Keeps the versions of a role, with its experiences, organisation documents and onboarding test
 * records, in the database. A version starts as a candidate whose settings come from its parent
 * plus the given changes; promotion retires the active version and activates the chosen one.
 * Numbering and promotion run in transactions that first take the role's lock through
 * LockVersions. The remaining methods are single queries or writes, and the class shares no state
 * between calls beyond the database handle.
 */
#include "corvane/autoops/governance/roles/role_manager.h"

#include <tuple>

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/json/text_list.h"
#include "corvane/autoops/project_config.h"
#include "corvane/model/agent.h"

namespace loom::corvane::autoops {
namespace {

using model::RoleExperience;
using model::RoleVersion;
using model::RoleVersionStatus;

// Until the transaction ends, nobody else numbers or promotes a version of the role. The
// optimisation drafts take the lock of the same name.
Result<db::Query<RoleVersion>> LockVersions(const Context& ctx, const db::Database& tx,
                                            std::string_view role_id) {
  TRY(tx.AdvisoryLock(ctx, fmt::format("role_version:{}", role_id)));
  // The query is confined to the one role, so numbers and the active status are looked up within
  // it. It should be run on the transaction that holds the lock, as it is here.
  return tx.From<RoleVersion>(ctx).Where("role_id = ?", role_id);
}

// Covers the six settings that ApplySettings can override. Prompt, note and status are the
// version's own and are not inherited. A new setting has to be added to both functions, to Encode
// and to Bytes.
void InheritSettings(RoleVersion& version, const RoleVersion& parent) {
  version.enabled_skills = parent.enabled_skills;
  version.disabled_skills = parent.disabled_skills;
  version.output_format = parent.output_format;
  version.engine = parent.engine;
  version.cli_args = parent.cli_args;
  version.kb_ids = parent.kb_ids;
}

void ApplySettings(RoleVersion& version, RoleVersionSettings settings) {
  // Absent means keep the inherited value; a given value replaces it whole, even if it is empty.
  // Lists are not merged with the parent's.
  const auto apply = [](std::optional<std::string>& given, std::string& kept) {
    if (given) kept = *std::move(given);
  };
  apply(settings.enabled_skills, version.enabled_skills);
  apply(settings.disabled_skills, version.disabled_skills);
  apply(settings.output_format, version.output_format);
  apply(settings.engine, version.engine);
  apply(settings.cli_args, version.cli_args);
  apply(settings.kb_ids, version.kb_ids);
}

// An absent list stays absent and so inherits, while an empty list is encoded and overrides the
// parent's. The exchange leaves the source absent rather than holding a moved-from list.
std::optional<std::string> EncodedTexts(std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::nullopt;
  return json::EncodeTexts(*std::exchange(texts, std::nullopt));
}

// Blank text counts as not given, so a blank engine or output format inherits the parent's and
// cannot clear it.
std::optional<std::string> Unblank(std::string& text) {
  if (IsBlank(text)) return std::nullopt;
  return std::move(text);
}

std::string OnboardTestGoal(const model::Agent& agent) {
  return fmt::format(
      "上岗测试：验证「{}」能依据岗位职责独立完成一项标准任务，"
      "产出符合完成标准（done_when）的合格交付物，证明具备正式上岗执行能力。",
      FirstNonEmpty({agent.name, agent.role, "该岗位"}));
}

}  // namespace

RoleVersionSettings RoleVersionSettings::Encode(RoleVersionConfig config) {
  RoleVersionSettings settings;
  settings.enabled_skills = EncodedTexts(config.enabled_skills);
  settings.disabled_skills = EncodedTexts(config.disabled_skills);
  settings.output_format = Unblank(config.output_format);
  settings.engine = Unblank(config.engine);
  // Like the lists, the arguments are told apart by presence: if they are absent the parent's are
  // kept.
  if (config.cli_args) {
    settings.cli_args = TakeObject(*std::exchange(config.cli_args, std::nullopt)).Encode();
  }
  settings.kb_ids = EncodedTexts(config.kb_ids);
  return settings;
}

// Sums the encoded lengths of the given settings; absent ones add nothing. With just engine "loop"
// and kb_ids "[]" set, the result is 4 + 2 = 6.
uint64_t RoleVersionSettings::Bytes() const {
  uint64_t bytes = 0;
  for (const auto* given :
       {&enabled_skills, &disabled_skills, &output_format, &engine, &cli_args, &kb_ids}) {
    if (*given) bytes += (*given)->size();
  }
  return bytes;
}

Result<RoleVersion> RoleManager::CreateVersion(const Context& ctx, NewRoleVersion spec) const {
  // The settings stay in spec for now, because they can be applied only after the parent's have
  // been copied in.
  RoleVersion version{.role_id = std::move(spec.role_id),
                      .prompt = std::move(spec.prompt),
                      .parent_id = spec.parent_id,
                      .status = RoleVersionStatus::kCandidate,
                      .note = std::move(spec.note)};
  const auto insert = [&](const db::Database& tx) -> Result<void> {
    // The lock comes before the highest number is read; otherwise two creators could both see 3
    // and both write 4. A role without versions starts at 1.
    const auto versions = TRY(LockVersions(ctx, tx, version.role_id));
    // A highest version that cannot be read counts as none.
    version.version = versions.Aggregate<int64_t>("MAX(version)").value_or(0) + 1;
    // A parent id that finds no row is no error: the settings then start from their defaults. A
    // failed read does end the transaction.
    const auto parent = TRY(tx.From<RoleVersion>(ctx).WhereID(version.parent_id).FirstOrNone());
    if (parent) InheritSettings(version, *parent);
    // Must follow the inheritance, or the parent's values would overwrite the given ones.
    ApplySettings(version, std::move(spec.settings));
    // Also fills in the new row's id, which CreateActiveVersion needs for the promotion.
    return tx.Create(ctx, version);
  };
  TRY(db_.Transaction(ctx, insert), "create version");
  return version;
}

Result<void> RoleManager::PromoteVersion(const Context& ctx, std::string_view role_id,
                                         uint64_t version_id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    // Locked before the active version is looked up, so two promotions of one role run one after
    // the other and the later one sees the result of the earlier.
    const auto versions = TRY(LockVersions(ctx, tx, role_id));
    // Callers pass one of the role's own versions; an id that names no row activates nothing
    // and is no error.
    const auto active = versions.Where("status = ?", RoleVersionStatus::kActive).First();
    // A role that has no active version yet goes straight on to the activation. The old version is
    // retired first: if the chosen version is the active one already, it is retired and then
    // activated again, whereas the reverse order would leave it retired.
    if (active) {
      std::ignore = tx.From<RoleVersion>(ctx)
                        .WhereID(active->id)
                        .Update({{"status", RoleVersionStatus::kRetired}});
    }
    TRY(tx.From<RoleVersion>(ctx)
            .WhereID(version_id)
            .Update({{"status", RoleVersionStatus::kActive}}));
    return {};
  });
}

Result<RoleVersion> RoleManager::CreateActiveVersion(const Context& ctx,
                                                     NewRoleVersion spec) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<RoleVersion> {
    // A manager on the transaction's handle puts both steps inside the outer transaction, so a
    // failed promotion also undoes the new version. Both steps ask for the same role lock.
    const RoleManager roles(tx);
    RoleVersion version = TRY(roles.CreateVersion(ctx, std::move(spec)));
    TRY(roles.PromoteVersion(ctx, version.role_id, version.id));
    // The promotion changes the row, not this copy, which still says candidate.
    version.status = RoleVersionStatus::kActive;
    return version;
  });
}

Result<RoleVersion> RoleManager::GetVersion(const Context& ctx, uint64_t id) const {
  return db_.From<RoleVersion>(ctx).WhereID(id).First();
}

// Promotion retires the previous version under the lock, so one row is expected to match. A role
// that has had none promoted gives an error, not an empty version.
Result<RoleVersion> RoleManager::GetActiveVersion(const Context& ctx,
                                                  std::string_view role_id) const {
  return db_.From<RoleVersion>(ctx)
      .Where("role_id = ? AND status = ?", role_id, RoleVersionStatus::kActive)
      .First();
}

// Returns the query unrun, newest version first, so the caller can narrow it before fetching.
db::Query<RoleVersion> RoleManager::ListVersions(const Context& ctx,
                                                 std::string_view role_id) const {
  return db_.From<RoleVersion>(ctx).Where("role_id = ?", role_id).Order("version DESC");
}

Result<std::vector<RoleVersion>> RoleManager::ListVersionNumbers(const Context& ctx,
                                                                 std::string_view role_id) const {
  // Loads four columns only. In these rows the prompt, the settings and the note keep their
  // default values, so they must not be saved back as whole versions.
  return db_.From<RoleVersion>(ctx)
      .Select("id, role_id, version, status")
      .Where("role_id = ?", role_id)
      .Order("version DESC")
      .Find();
}

// Keeps one experience per role and task. A second one for the pair rewrites the first row, so the
// result may carry an earlier id than the caller expects.
Result<RoleExperience> RoleManager::RecordExperience(const Context& ctx,
                                                     RoleExperience experience) const {
  auto earlier = db_.From<RoleExperience>(ctx)
                     .Where("role_id = ? AND task_id = ?", experience.role_id, experience.task_id)
                     .First();
  if (!earlier) {
    TRY(db_.Create(ctx, experience), "create experience");
    return experience;
  }
  // Content and source are the two fields taken over; the others keep their stored values.
  earlier->content = experience.content;
  earlier->source = experience.source;
  TRY(db_.Save(ctx, *earlier), "update experience");
  return earlier;
}

Result<std::vector<RoleExperience>> RoleManager::ListExperiences(const Context& ctx,
                                                                 std::string_view role_id,
                                                                 int64_t limit) const {
  return db_.From<RoleExperience>(ctx)
      .Where("role_id = ?", role_id)
      .Order("created_at DESC, id DESC")
      .Limit(limit > 0 ? limit : -1)
      .Find();
}

Result<void> RoleManager::SaveOrgDocument(const Context& ctx, model::OrgDocument& document) const {
  // An id of 0 marks a document that has not been stored yet. The caller's object is passed on by
  // reference, not as a copy.
  return document.id == 0 ? db_.Create(ctx, document) : db_.Save(ctx, document);
}

db::Query<model::OrgDocument> RoleManager::ListOrgDocuments(const Context& ctx,
                                                            std::string_view project_id,
                                                            std::string_view type) const {
  return db_.From<model::OrgDocument>(ctx)
      .Where("project_id = ?", project_id)
      .WhereIfSet("type = ?", type)
      .Order("generated_at DESC, id DESC");
}

// Gives the stored record of the test to run, or nothing if the project skips such tests. The id
// given is matched against agent_id, and the agent must be found first because its project decides
// which configuration applies.
Result<std::optional<model::TestRunRecord>> RoleManager::BeforeOnboardTest(
    const Context& ctx, std::string_view role_id) const {
  const auto agent =
      TRY(db_.From<model::Agent>(ctx).Where("agent_id = ?", role_id).First(), "查找角色失败");
  if (TRY(LoadProjectConfig(ctx, db_, agent.project_id), "加载项目配置失败").skip_onboard_test) {
    return std::optional<model::TestRunRecord>();
  }
  // Without an active version an empty one stands in; its blank engine then makes the test use the
  // loop engine.
  const RoleVersion active = GetActiveVersion(ctx, role_id).value_or(RoleVersion());
  model::TestRunRecord test{
      .test_id = "test-" + crypto::NewUuid(),
      .project_id = agent.project_id,
      .change_desc = fmt::format("上岗测试:{}", role_id),
      .goal = OnboardTestGoal(agent),
      .engine_type = FirstNonEmpty({active.engine, model::EngineType::kLoop}),
  };
  // Stored before it is returned, so a caller that receives a record can count on its row.
  TRY(db_.Create(ctx, test), "创建上岗测试记录失败");
  return std::optional(test);
}

}  // namespace loom::corvane::autoops
