#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::corvane::tools {

inline constexpr Sentinel kErrLocalToolsNoWorkDir{
    "本地工具未配置工作区根（agent.kestrix_work_dir 为空），已拒绝执行："
    "子进程/文件写入会落在引擎进程目录造成跨项目可见可写，"
    "请由宿主配置绝对路径的工作区根后重试（ISSUE-W4-40）"};

// The real form of `target`, which is absolute or relative to `root`, provided that it lies inside.
Result<std::string> ResolveWithinWorkspace(std::string_view root, std::string_view target);

}  // namespace loom::corvane::tools
