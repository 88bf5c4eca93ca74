#include "platform/handler/handler.h"

namespace loom::platform::handler {

uint64_t GetUserID(const Request& request) {
  return middleware::CallerOf(request.context()).user_id;
}

Result<uint64_t> PathID(const Request& request, std::string_view param, std::string_view what) {
  return TRY_OR(request.UintParam(param), AppErrorf(kErrInvalidRequest, "无效的{} ID", what));
}

Paging PagingOf(const Request& request, int64_t default_per_page) {
  const auto number = [&](std::string_view name, int64_t when_absent) {
    return request.query().Has(name) ? request.IntQuery(name, 0) : when_absent;
  };
  return {.page = number("page", 1),
          .per_page = number("per_page", default_per_page),
          .default_per_page = default_per_page};
}

TimeRange TimeRangeOf(const Request& request) {
  const auto bound = [&](std::string_view name) {
    return Time::ParseRfc3339(request.Query(name)).value_or(Time());
  };
  return {.start = bound("start"), .end = bound("end")};
}

Result<void> CheckPasswordText(const Request& request, std::string_view password) {
  if (password.contains('\0')) return AppError(kErrValidation, "「密码」不能包含空字符（NUL）");
  if (request.ReadRepaired("password")) {
    return AppError(kErrValidation, "「密码」含有不是 UTF-8 的字节，无法识别，请换一个密码");
  }
  return {};
}

}  // namespace loom::platform::handler
