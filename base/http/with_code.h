#pragma once

#include "base/core/result.h"

namespace loom::http {

// Has a failure that carries no API code answered with `code` and its own text. One that has a code
// keeps it.
//
//   const auto body = TRY(WithCode(kErrInvalidRequest, request.Bind<ToggleRequest>()));
template <typename T>
Result<T> WithCode(int code, Result<T> result) {
  if (result || result.error().app() != nullptr) return result;
  return AppError(code, result.error().text(), result.error());
}

}  // namespace loom::http
