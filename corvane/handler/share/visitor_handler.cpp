/*
 * Serves the holders of share tokens, who send no signature: a landing page lookup and a streamed
 * chat answer. The lookup hashes the token from the path and checks the share's state itself,
 * whereas the chat route runs behind the token middleware and reads the visit from the request. A
 * failure before the event stream opens is an ordinary error reply; after that it can only be sent
 * as an event.
 */
#include "corvane/handler/share/visitor_handler.h"

#include "base/log/log.h"
#include "corvane/middleware/share/share_token_auth.h"

namespace loom::corvane::handler {
namespace {

struct Question {
  std::string session_id;
  std::string question;
};
JSON_FIELDS(Question, session_id, question);

struct Piece {
  std::string content;
};
JSON_FIELDS(Piece, OMIT_EMPTY(content));

}  // namespace

void VisitorHandler::BindRoutes(const RouteGroups& groups) {
  groups.public_api.Group("/public", this).Get("/shares/:token/meta", &VisitorHandler::PublicMeta);
  groups.public_api.With(middleware::ShareTokenAuth(shares_, clock_))
      .Group("/public", this)
      .Post("/chat/stream", &VisitorHandler::PublicChatStream);
}

Result<Reply> VisitorHandler::PublicMeta(Request& request) {
  const std::string hash = repository::HashShareToken(request.Param("token"));
  auto share = TRY_OR(shares_.GetByTokenHash(request.context(), hash), Fail(kErrNotFound, error));
  if (!share.enabled) return AppError(kErrForbidden, "该分享已停用");
  // A share without `expire_at` does not expire, and one that expires at exactly this moment still
  // passes.
  if (share.expire_at && *share.expire_at < clock_.Now()) {
    return AppError(kErrForbidden, "该分享已过期");
  }
  // Anyone with the link may ask, many times at once: the texts move into the answer.
  return Ok({{"name", std::move(share.name)},
             {"description", std::move(share.description)},
             {"enabled", share.enabled}});
}

Result<Reply> VisitorHandler::PublicChatStream(Request& request) {
  // The visit is there only if the token middleware ran, so a route bound without it is refused
  // here.
  const auto* visit = request.Get<middleware::ShareVisit>();
  if (visit == nullptr) return Fail(kErrUnauthorized);
  auto body =
      TRY_OR(request.Bind<Question>(Required(&Question::question)), Fail(kErrBindJSON, error));
  request.ReleaseBody();  // Anyone with the link may ask: a long body is not held to the end.
  const Context& ctx = request.context();
  // The exchange begins before the stream is opened, so a failure to start can still carry its own
  // status and code.
  auto exchange = TRY_OR(chat_.Begin(ctx, visit->share, std::move(body.session_id), body.question),
                         AppErrorf(kErrInternal, "问答启动失败: {}", error));

  EventStream events(request);
  const auto outcome = chat_.Finish(ctx, std::move(exchange), [&events](const llm::Chunk& chunk) {
    events.Send("message", Piece{chunk.delta_content});
  });
  // This is asked first because neither a closing event nor an error can reach a visitor who has
  // left.
  if (events.ClientLeft()) {
    log::Info("public chat client disconnected", {{"share_id", visit->share.share_id}});
  } else if (outcome) {
    events.Send("done", Json::Object());
  } else {
    events.SendError(outcome.error().text());
  }
  return events.Finish();
}

}  // namespace loom::corvane::handler
