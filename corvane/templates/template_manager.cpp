#include "corvane/templates/template_manager.h"

#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::templates {
namespace {

using model::ProjectTemplate;

constexpr auto kDerivedKind = "derived";
constexpr int64_t kMaxApprovalNodes = 50;

}  // namespace

Result<ProjectTemplate> TemplateManager::SinkProjectTemplate(const Context& ctx,
                                                             std::string_view project_id,
                                                             std::string name) const {
  const auto parent = TRY(db_.From<ProjectTemplate>(ctx)
                              .Where("source_project_id = ? AND kind = ?", project_id, kDerivedKind)
                              .Order("version DESC")
                              .FirstOrNone(),
                          "query parent template");
  const std::string approval_nodes = TRY(CollectApprovalNodes(ctx, project_id));
  ProjectTemplate draft{.name = name.empty() ? DefaultName(ctx, project_id) : std::move(name),
                        .description = "由项目自动沉淀",
                        .approval_nodes = approval_nodes,
                        .version = 1,
                        .source_project_id = std::string(project_id),
                        .kind = kDerivedKind};
  if (parent) {
    draft.version = parent->version + 1;
    draft.parent_template_id = parent->id;
    draft.name = fmt::format("{} v{}", draft.name, draft.version);
  }
  auto sunk = TRY(engine_.CreateTemplateFromProject(ctx, project_id, std::move(draft)));
  log::Info("project sunk as derived template",
            {{"template_id", sunk.id}, {"project_id", project_id}, {"version", sunk.version}});
  return sunk;
}

std::string TemplateManager::DefaultName(const Context& ctx, std::string_view project_id) const {
  const auto project =
      db_.From<model::ProjectConfig>(ctx).Where("project_id = ?", project_id).First();
  if (project && !project->project_name.empty()) return project->project_name + " 模板";
  return fmt::format("项目模板-{}", project_id);
}

Result<std::string> TemplateManager::CollectApprovalNodes(const Context& ctx,
                                                          std::string_view project_id) const {
  const auto nodes = db_.From<model::HumanTaskNode>(ctx)
                         .Where("project_id = ?", project_id)
                         .Order("created_at, id")
                         .Limit(kMaxApprovalNodes)
                         .Find();
  if (!log::WarnIfFailed(nodes, "collect approval nodes failed", {{"project_id", project_id}})) {
    return Fail(kErrDBOperation, nodes.error());
  }
  Json snapshot = Json::Array();
  for (const auto& node : *nodes) {
    snapshot.Push({{"autonomy_level", node.autonomy_level},
                   {"channel", node.channel},
                   {"notify_channels", node.notify_channels},
                   {"raci", node.raci},
                   {"task_id", node.task_id},
                   {"title", node.title}});
  }
  return snapshot.Encode();
}

}  // namespace loom::corvane::templates
