#pragma once

namespace loom::corvane::agent {

// The error of a task or run that an earlier process left unfinished.
inline constexpr auto kInterruptedByRestart = "进程重启中断";

}  // namespace loom::corvane::agent
