/*
 * Prepares the projects' work folders and gives models the tools that act in them. The constructor
 * first tightens access to existing folders, then registers the local tools, logs the state of the
 * sandbox, and registers the basic tools and, if there is one, the browser tool.
 */
#include "corvane/app/wiring/workspace.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/tools/basic/basic_tools.h"
#include "corvane/tools/browser/browser_tool.h"
#include "corvane/tools/local/local_tools.h"

namespace loom::corvane::wiring {
namespace {

// The agent's work directory wins over the workspace root, and blanks count as unset: "  " with
// "/data" gives "/data".
std::string SandboxBase(const config::AgentConfig& agent) {
  return FirstNonEmpty({Trim(agent.kestrix_work_dir), Trim(agent.workspace_root)});
}

// Reports two separate facts, so two lines are logged per call: whether the check gave a reason to
// complain, and whether the base was installed. A sandbox with a reason that is still installed
// gives a warning and then an info line.
void LogStatus(const tools::WorkspaceSandboxStatus& status) {
  if (status.reason.empty()) {
    log::Info(
        "ISSUE-W4-59 工具沙箱已按项目分桶：根 = TaskCodeDir(基座, 本轮 project_id)，逐调用生效",
        {{"workspace_base", status.base}});
  } else {
    log::Warn("ISSUE-W4-59 工具沙箱体检降级：" + status.reason,
              {{"workspace_base", status.base}, {"installed", status.installed}});
  }
  if (status.installed) {
    log::Info(
        "ISSUE-W4-64 本地工具家族按项目分桶（llm 本地工具家族 + 部署发布第一层）："
        "ProjectRoot=tools.WorkspaceDirFor、ResolvePath/发布判据=tools.ResolveWorkspacePathIn，"
        "与 ISSUE-W4-59/#66 工具入口同源",
        {{"workspace_base", status.base}, {"fingerprint", "ISSUE-W4-64 本地工具家族按项目分桶"}});
  } else {
    // The message tells operators that, without an installed base, local tools and publishing are
    // refused call by call.
    log::Warn(
        fmt::format("ISSUE-W4-64 本地工具家族未按项目分桶：工作区基座未安装（{}），"
                    "本地工具家族与发布入口全部按 fail-close 逐次拒绝（ISSUE-W4-59/ISSUE-W4-64）",
                    status.reason),
        {{"fingerprint", "ISSUE-W4-64 本地工具家族未按项目分桶"}});
  }
}

}  // namespace

Workspace::Workspace(Core& core, ModelAccess& models)
    : work_dirs(core.config.agent.kestrix_work_dir, core.confinement),
      sandbox(SandboxBase(core.config.agent), core.confinement),
      browser(browser::NewManager(core.config.browser)) {
  const config::AgentConfig& agent = core.config.agent;
  // What an earlier start left open to the host's other users, in either base of the work folders.
  for (const std::string& base : {Trim(agent.kestrix_work_dir), Trim(agent.workspace_root)}) {
    // An unset base has no folders to tighten. Equal settings are not merged: "/srv/a" in both is
    // handled twice.
    if (base.empty()) continue;
    // A failure is logged with its base, and the loop goes on to the other one.
    log::WarnIfFailed(tools::WorkDirs(base, core.confinement).KeepToTheirUsers(),
                      "keeping the projects' directories to their users failed", {{"base", base}});
  }
  // Registered whatever the sandbox status is; the sandbox is passed along with them.
  tools::RegisterLocalTools(models.tool_registry, sandbox,
                            {.kestrix_binary = agent.kestrix_binary,
                             .kestrix_timeout = agent.kestrix_timeout,
                             .kestrix_env = config::NamedEnvironment(agent.kestrix_env),
                             .confinement = core.confinement});
  LogStatus(sandbox.status());
  tools::RegisterBasicTools(models.tool_registry, sandbox, core.confinement, models.gateway,
                            core.outbound_guard);
  // The manager may be null, and then models are not offered the browser tool at all.
  if (browser) tools::RegisterPlaywrightTool(models.tool_registry, *browser);
}

}  // namespace loom::corvane::wiring
