#include "corvane/agent/runtime/project_id.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::agent {

uint64_t ParseProjectID(std::string_view text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return 0;
  if (const auto number = ParseUint(trimmed)) return *number;
  log::Warn(
      "项目 ID 解析失败，本轮运行不启用资源治理（预算熔断/信任检查/仲裁），且写类工具将被拒绝",
      {{"project_id", trimmed}});
  return 0;
}

}  // namespace loom::corvane::agent
