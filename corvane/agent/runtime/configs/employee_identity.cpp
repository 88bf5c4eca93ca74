#include "corvane/agent/runtime/configs/employee_identity.h"

#include "base/core/text.h"
#include "corvane/model/agent.h"

namespace loom::corvane::agent {

Result<std::string> EmployeeIdentity(const Context& ctx, const db::Database& db,
                                     std::string_view agent_id, std::string_view project_id) {
  const std::string agent = Trim(agent_id);
  const std::string project = Trim(project_id);
  if (agent.empty()) {
    return Error(
        "配置未绑定运行身份（agent_id 为空）——请在「智能体中心 → 运行配置」里选择项目员工");
  }
  if (project.empty())
    return Error("请求缺少项目归属，无法校验员工身份作用域（fail-closed 不派单）");

  const auto row =
      db.From<model::Agent>(ctx).Where("agent_id = ? AND project_id = ?", agent, project);
  const auto employee = TRY(row.FirstOrNone(), "校验员工身份失败（fail-closed 不派单）");
  if (!employee) {
    return Errorf("运行身份 {} 不是项目 {} 的在册员工（双身份体系未绑定，需重新选择员工）", agent,
                  project);
  }
  if (employee->status == model::AgentStatus::kInactive) {
    return Errorf("员工 {}({}) 已停用，不能作为派单身份", employee->name, agent);
  }
  return employee->name;
}

}  // namespace loom::corvane::agent
