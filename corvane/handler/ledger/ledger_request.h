#pragma once

#include <cstdint>
#include <string_view>

#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The verified project, which the query must name: code 1000 when it names none.
inline Result<uint64_t> LedgerProject(const Request& request) {
  return WithCode(kErrInvalidRequest, GetProjectIDFromQuery(request));
}

// The positive number in the path parameter `name`, or code 1000.
inline Result<uint64_t> LedgerRowID(const Request& request, std::string_view name) {
  if (const uint64_t id = request.UintParam(name).value_or(0); id > 0) return id;
  return AppErrorf(kErrInvalidRequest, "无效的 {}", name);
}

}  // namespace loom::corvane::handler
