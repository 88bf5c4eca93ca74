#pragma once

#include <string_view>

#include "base/core/error.h"

// The codes of the engine's API. They lie in the program's own namespace, since every layer uses
// them: `return AppError(kErrValidation, "title 不能为空");` or `return Fail(kErrNotFound);`.
namespace loom::corvane {

inline constexpr int kSuccess = 0;

// The request is at fault: HTTP 400, but 429 for kErrTooManyReqs.
inline constexpr int kErrInvalidRequest = 1000;
inline constexpr int kErrValidation = 1001;
inline constexpr int kErrBindJSON = 1002;
inline constexpr int kErrTooManyReqs = 1004;

// The caller is unknown: HTTP 401.
inline constexpr int kErrUnauthorized = 2000;
inline constexpr int kErrInvalidToken = 2001;
inline constexpr int kErrTokenExpired = 2002;
inline constexpr int kErrLoginFailed = 2003;
inline constexpr int kErrHMACSignature = 2004;
inline constexpr int kErrReplayAttack = 2005;
inline constexpr int kErrProjectKey = 2006;

// The caller may not: HTTP 403, but 409 for kErrStateConflict.
inline constexpr int kErrForbidden = 3000;
inline constexpr int kErrStateConflict = 3001;

// HTTP 404.
inline constexpr int kErrNotFound = 4000;

// The engine is at fault: HTTP 500.
inline constexpr int kErrInternal = 5000;
inline constexpr int kErrDBOperation = 5001;
inline constexpr int kErrDBConnect = 5002;
inline constexpr int kErrConfig = 5003;
inline constexpr int kErrAgentNotReady = 6000;
inline constexpr int kErrLLMCall = 6001;
inline constexpr int kErrLLMTimeout = 6002;

// The code's standard text.
std::string_view ErrorMessage(int code);

// An AppError with the code's standard text. The cause shows in logs, not in the answer.
Error Fail(int code);
Error Fail(int code, const Error& cause);

}  // namespace loom::corvane
