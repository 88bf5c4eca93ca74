#include "skerrit/connector/activation.h"

#include "base/http/client/client.h"
#include "base/http/status.h"
#include "skerrit/connector/engine_url.h"

namespace loom::skerrit::connector {
namespace {

constexpr Duration kTimeout = 10s;
constexpr size_t kMaxAnswerBytes = 64 << 10;

struct ActivateEnvelope {
  int64_t code = 0;
  std::string message;
  Activation data;
};
JSON_FIELDS(ActivateEnvelope, code, message, data);

}  // namespace

Result<Activation> Activate(const Context& ctx, const config::ServerConfig& server,
                            const protocol::ActivateRequest& request) {
  const http::Client client({.timeout = kTimeout});
  const std::string url = HttpUrl(server, protocol::kEdgeRegisterPath);
  auto answer =
      TRY(client.Open(ctx, http::PostJson(url, json::Encode(request))), "activate request failed");
  const std::string body = TRY(answer.ReadUpTo(kMaxAnswerBytes), "activate request failed");
  const auto envelope = TRY(
      json::Decode<ActivateEnvelope>(body),
      "activate rejected (http {}, non-json response)——项目服务器可能为旧版本，请升级或直接配置 server.token",
      answer.status);
  if (answer.status != http::kStatusOk || envelope.code != 0) {
    return Errorf(
        "activate rejected (http {}, code {}, msg {})——请检查激活码；若项目服务器为旧版本请升级或直接配置 server.token",
        answer.status, envelope.code, envelope.message);
  }
  if (envelope.data.token.empty()) return Error("activate response missing token");
  return envelope.data;
}

}  // namespace loom::skerrit::connector
