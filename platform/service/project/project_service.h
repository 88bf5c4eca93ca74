#pragma once

#include "platform/repository/members.h"
#include "platform/service/engine/settings_pusher.h"
#include "platform/service/instance/instance_service.h"
#include "platform/service/money/budget_fuse.h"
#include "platform/service/project/project_pauser.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

// In both of these an absent field is left as it is.
struct ProjectFields {
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> industry;
  std::optional<std::string> description;
  std::optional<std::string> goal;
  std::optional<std::string> mode;

  void ApplyTo(model::Project& project) const;
};
JSON_FIELDS(ProjectFields, name, type, industry, description, goal, mode);

// What a project's row keeps of its callers' texts, which count to what its company's owner keeps
// (UserStorage).
int64_t KeptTexts(const model::Project& project);

struct BudgetFields {
  std::optional<double> total_budget;
  std::optional<double> token_limit;
  std::optional<double> image_limit;
  std::optional<double> video_limit;
  std::optional<double> server_limit;

  void ApplyTo(model::ProjectBudget& budget) const;
};
JSON_FIELDS(BudgetFields, total_budget, token_limit, image_limit, video_limit, server_limit);

struct ProjectDetail {
  model::Project project;
  std::optional<model::ProjectBudget> budget;
  std::optional<model::Instance> instance;
};

// The life of a project after its creation. Whoever hands in a project has checked that the user
// may act on it. Thread-safe.
class ProjectService {
 public:
  ProjectService(const db::Database& db, const BudgetFuse& fuse, const ProjectPauser& pauser,
                 const InstanceService& instances, SettingsPusher& settings,
                 const UserStorage& storage)
      : projects_(db),
        members_(db),
        fuse_(fuse),
        pauser_(pauser),
        instances_(instances),
        settings_(settings),
        storage_(storage) {}

  // For the company's members only; newest first.
  Result<std::vector<model::Project>> ListProjects(const Context& ctx, uint64_t company_id,
                                                   uint64_t user_id) const;
  ProjectDetail GetProject(const Context& ctx, const model::Project& project) const;
  // A mode reaches the engine in the background. Texts longer than those that they replace are
  // weighed against what the company's owner may keep: past it, refused with 1001.
  Result<model::Project> UpdateProject(const Context& ctx, model::Project project,
                                       const ProjectFields& fields) const;
  // These two change only the platform's record.
  Result<model::ProjectBudget> UpdateBudget(const Context& ctx, const model::Project& project,
                                            const BudgetFields& fields) const;
  Result<model::Project> TransitionStatus(const Context& ctx, model::Project project,
                                          std::string_view action) const;
  Result<std::vector<model::ProvisionLog>> ListProvisionLogs(const Context& ctx,
                                                             const model::Project& project) const;
  // Also destroys its cloud machine.
  Result<void> DeleteProject(const Context& ctx, const model::Project& project) const;

 private:
  Result<std::string_view> StatusAfter(const Context& ctx, const model::Project& project,
                                       std::string_view action) const;

  repository::ProjectRepository projects_;
  repository::MemberRepository members_;
  const BudgetFuse& fuse_;
  const ProjectPauser& pauser_;
  const InstanceService& instances_;
  SettingsPusher& settings_;
  const UserStorage& storage_;
};

}  // namespace loom::platform::service
