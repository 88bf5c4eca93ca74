#pragma once

#include <string_view>

#include "base/core/result.h"

namespace loom::platform {

// The codes of the platform's API. Only an error that is itself an AppError keeps its code in the
// answer, so pass one up with a bare TRY, without context.
inline constexpr int kErrInvalidRequest = 1000;
inline constexpr int kErrValidation = 1001;
inline constexpr int kErrBindJSON = 1002;
inline constexpr int kErrTooManyRequests = 1029;  // HTTP 429
inline constexpr int kErrUnauthorized = 2000;
inline constexpr int kErrInvalidToken = 2001;
inline constexpr int kErrTokenExpired = 2002;
inline constexpr int kErrLoginFailed = 2003;
inline constexpr int kErrUserExists = 2004;  // HTTP 409
inline constexpr int kErrUserBanned = 2005;
inline constexpr int kErrHMACSignature = 2006;
inline constexpr int kErrReplayAttack = 2007;
inline constexpr int kErrInsufficientBalance = 2008;  // HTTP 401, like the rest of its range
inline constexpr int kErrForbidden = 3000;
inline constexpr int kErrNotFound = 4000;
inline constexpr int kErrInternal = 5000;
inline constexpr int kErrDBOperation = 5001;
inline constexpr int kErrDBConnect = 5002;
inline constexpr int kErrConfig = 5003;

// The code's standard text.
std::string_view ErrorMessage(int code);

// An AppError with the code's standard text. The cause shows in logs, not in the answer.
Error Fail(int code);
Error Fail(int code, const Error& cause);

// The answer to a failed lookup: `refusal` when `error` is `missing`, else a database failure.
Error LookupFailure(const Error& error, const Sentinel& missing,
                    const Error& refusal = Fail(kErrNotFound));

// The answer to a failed write: `refusal` when a unique key refused it, which is what a check made
// before the write gives a caller that came second, else a database failure.
Error WriteFailure(const Error& error, const Error& refusal);

// TRY for a database step whose own text the user is not to see.
#define TRY_DB(...) TRY_OR((__VA_ARGS__), Fail(kErrDBOperation, error))

}  // namespace loom::platform
