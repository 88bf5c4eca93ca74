#include "platform/handler/handler.h"

namespace loom::platform::handler {

uint64_t GetUserID(const Request& request) {
  return middleware::CallerOf(request.context()).user_id;
}

Result<uint64_t> PathID(const Request& request, std::string_view param, std::string_view what) {
  return TRY_OR(request.UintParam(param), AppErrorf(kErrInvalidRequest, "无效的{} ID", what));
}

TimeRange TimeRangeOf(const Request& request) {
  const auto bound = [&](std::string_view name) {
    return Time::ParseRfc3339(request.Query(name)).value_or(Time());
  };
  return {.start = bound("start"), .end = bound("end")};
}

}  // namespace loom::platform::handler
