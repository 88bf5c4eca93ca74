#include "corvane/handler/edge/edge_node_handler.h"

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::handler {
namespace {

constexpr size_t kMaxActivationBytes = 8192;

Result<protocol::ActivateRequest> ReadActivation(Request& request) {
  return json::Decode<protocol::ActivateRequest>(TRY(request.Body(kMaxActivationBytes)));
}

Result<edge::Delivery> ReadDelivery(Request& request, const edge::Identity& sender) {
  http::Form form = TRY_OR(request.ReadForm(), AppError(kErrValidation, "file 字段读取失败"));
  edge::Delivery delivery{.sender = sender,
                          .declared_hash = Trim(form.Value("file_hash")),
                          .path_on_node = form.TakeValue("file_path")};
  if (auto file = form.File("file")) delivery.file = *std::move(file);
  // A long meta is decoded where the form holds it, not from a copy.
  if (const std::string text = form.TakeValue("meta"); !text.empty()) {
    auto meta = json::Decode<protocol::UploadMeta>(text);
    if (log::WarnIfFailed(meta, "edge upload: parse meta failed")) delivery.meta = *std::move(meta);
  }
  return delivery;
}

// Where a document is stored is told only to the node that sent it.
Reply AnswerUpload(const edge::Receipt& receipt, const edge::Identity& sender) {
  const model::EdgeDocument& document = receipt.document;
  const bool owned = document.client_id == sender.client_id;
  Json data{{"file_id", document.doc_id},
            {"doc_id", document.doc_id},
            {"stored_path", owned ? document.file_path : ""},
            {"status", "uploaded"},
            {"file_hash", document.file_hash},
            {"chunk_count", document.chunk_count},
            {"deduplicated", receipt.duplicate}};
  if (!receipt.duplicate) return OkWithMsg("上传成功", data);
  return OkWithMsg("文档已存在（hash 去重）", data.Set("owned", owned));
}

}  // namespace

void EdgeNodeHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.public_root.Group("", this);
  routes.Post(protocol::kEdgeRegisterPath, &EdgeNodeHandler::Register);
  routes.Get(protocol::kEdgeSocketPath, &EdgeNodeHandler::Connect);
  routes.Post(protocol::kEdgeUploadPath, &EdgeNodeHandler::UploadFile);
}

Result<Reply> EdgeNodeHandler::Register(Request& request) {
  TRY(activation_.Admit(request.ClientIP()));
  // A body past its limit gets the answer of one that does not parse, which the node reads.
  const auto body =
      TRY_OR(ReadActivation(request), AppError(kErrBindJSON, "请求体解析失败", error));
  return Ok(TRY(activation_.Activate(request.context(), body)));
}

Result<Reply> EdgeNodeHandler::Connect(Request& request) {
  const std::string header = request.Header("Authorization");
  const auto identity = credentials_.ResolveBearer(request.context(), header);
  if (!identity) {
    log::Warn("edge ws: handshake rejected", {{"has_auth", !header.empty()}});
    return http::EmptyReply(http::kStatusUnauthorized);
  }
  auto session = hub_.Admit(*identity, request.peer_address());
  if (!session) return http::EmptyReply(http::kStatusServiceUnavailable);
  return http::UpgradeToWebSocket(request, edge::Hub::SocketOptions(), std::move(session));
}

Result<Reply> EdgeNodeHandler::UploadFile(Request& request) {
  const std::string header = request.Header("Authorization");
  const auto sender = credentials_.ResolveBearer(request.context(), header);
  if (!sender) {
    log::Warn("edge upload: invalid internal token",
              {{"path", request.LogPath()}, {"has_auth", !header.empty()}});
    return AppError(kErrUnauthorized, "无效的边缘客户端凭证");
  }
  const edge::Delivery delivery = TRY(ReadDelivery(request, *sender));
  return AnswerUpload(TRY(documents_.Receive(request.context(), delivery)), *sender);
}

}  // namespace loom::corvane::handler
