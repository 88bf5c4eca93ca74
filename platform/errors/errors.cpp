/*
 * Maps error codes to their standard texts and builds the errors that the platform answers with.
 * Fail looks its text up through ErrorMessage; LookupFailure and WriteFailure choose between a
 * caller's refusal and a database failure.
 */
#include "platform/errors/errors.h"

#include <algorithm>
#include <string>

namespace loom::platform {
namespace {

struct StandardText {
  int code;
  std::string_view text;
};

// A code without a row here is answered with the unknown-error text, so a new code needs a row
// too.
constexpr StandardText kStandardTexts[] = {
    {0, "success"},
    {kErrInvalidRequest, "请求参数无效"},
    {kErrValidation, "参数校验失败"},
    {kErrBindJSON, "JSON 解析失败"},
    {kErrTooManyRequests, "请求过于频繁，请稍后再试"},
    {kErrUnauthorized, "未认证"},
    {kErrInvalidToken, "Token 无效"},
    {kErrTokenExpired, "Token 已过期"},
    {kErrLoginFailed, "账号或密码错误"},
    {kErrUserExists, "用户已存在"},
    {kErrUserBanned, "用户已被封禁"},
    {kErrHMACSignature, "HMAC 签名验证失败"},
    {kErrReplayAttack, "请求重放攻击"},
    {kErrInsufficientBalance, "平台余额不足"},
    {kErrForbidden, "无权限访问"},
    {kErrNotFound, "资源不存在"},
    {kErrInternal, "服务器内部错误"},
    {kErrDBOperation, "数据库操作失败"},
    {kErrDBConnect, "数据库连接失败"},
    {kErrConfig, "配置错误"},
};

}  // namespace

std::string_view ErrorMessage(int code) {
  const auto* found = std::ranges::find(kStandardTexts, code, &StandardText::code);
  return found == std::end(kStandardTexts) ? "未知错误" : found->text;
}

Error Fail(int code) { return AppError(code, std::string(ErrorMessage(code))); }

Error Fail(int code, const Error& cause) {
  return AppError(code, std::string(ErrorMessage(code)), cause);
}

// The refusal is returned as it stands, without the original error; the database failure keeps
// that error as its cause.
Error LookupFailure(const Error& error, const Sentinel& missing, const Error& refusal) {
  return error.Is(missing) ? refusal : Fail(kErrDBOperation, error);
}

// Only a unique violation gives the refusal; other constraint errors count as database failures.
Error WriteFailure(const Error& error, const Error& refusal) {
  return error.Is(ErrorKind::kUniqueViolation) ? refusal : Fail(kErrDBOperation, error);
}

}  // namespace loom::platform
