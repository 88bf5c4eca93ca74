/*
 * Maps the API's numeric codes to their standard texts; both forms of Fail build an AppError from
 * a code and the text found for it.
 */
#include "corvane/errors/errors.h"

#include <map>
#include <string>

namespace loom::corvane {

std::string_view ErrorMessage(int code) {
  // Built once, on the first call, which the language makes thread-safe. The views point at string
  // literals, so a returned text stays valid after the call.
  static const std::map<int, std::string_view> kMessages = {
      {kSuccess, "success"},
      {kErrInvalidRequest, "请求参数无效"},
      {kErrValidation, "参数校验失败"},
      {kErrBindJSON, "JSON 解析失败"},
      {kErrTooManyReqs, "请求过于频繁，请稍后再试"},
      {kErrUnauthorized, "未认证"},
      {kErrInvalidToken, "Token 无效"},
      {kErrTokenExpired, "Token 已过期"},
      {kErrLoginFailed, "账号或密码错误"},
      {kErrHMACSignature, "HMAC 签名验证失败"},
      {kErrReplayAttack, "请求时间戳超出允许窗口"},
      {kErrProjectKey, "项目密钥无效"},
      {kErrForbidden, "无权限访问"},
      {kErrStateConflict, "资源当前状态不允许该操作"},
      {kErrNotFound, "资源不存在"},
      {kErrInternal, "服务器内部错误"},
      {kErrDBOperation, "数据库操作失败"},
      {kErrDBConnect, "数据库连接失败"},
      {kErrConfig, "配置错误"},
      {kErrAgentNotReady, "Agent 引擎未就绪"},
      {kErrLLMCall, "LLM 调用失败"},
      {kErrLLMTimeout, "LLM 调用超时"},
  };
  // A code without an entry still gets a text: 1003, which no constant uses, gives "未知错误". A new
  // code needs its own entry above.
  const auto found = kMessages.find(code);
  return found == kMessages.end() ? "未知错误" : found->second;
}

Error Fail(int code) { return AppError(code, std::string(ErrorMessage(code))); }

Error Fail(int code, const Error& cause) {
  return AppError(code, std::string(ErrorMessage(code)), cause);
}

}  // namespace loom::corvane
