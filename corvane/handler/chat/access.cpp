/*
 * Decides which conversations a request may touch and which project a new one is bound to.
 * ProjectForNewConversation fixes the binding at creation; AuthorizeConversation later compares
 * the stored binding with the project verified for the request, and falls back to comparing users
 * when the conversation declares no project. Each refusal is logged with both sides of the
 * comparison and returned as kErrForbidden.
 */
#include "corvane/handler/chat/access.h"

#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/service/chat/conversations.h"

namespace loom::corvane::handler {
namespace {

// Reads the user through RequestConversationUserID, the mapping that CreateConversation also
// stores, so a row created without a user can be read back without one.
Result<void> RequireOwner(const Request& request, const model::Conversation& conversation) {
  const uint64_t requester = RequestConversationUserID(request);
  if (requester == conversation.user_id) return {};
  log::Warn(
      "ISSUE-W4-65 会话项目域：历史会话无项目声明，按「仅本人可读」口径拒绝非归属人访问"
      "（ISSUE-W4-65）",
      {{"conversation_id", conversation.id},
       {"conversation_user_id", conversation.user_id},
       {"request_user_id", requester},
       {"path", request.LogPath()}});
  return AppErrorf(kErrForbidden,
                   "该历史会话未声明项目归属，按「仅本人可读」口径处理："
                   "请求者 {} 与会话归属人 {} 不一致，已拒绝（ISSUE-W4-65）",
                   requester, conversation.user_id);
}

}  // namespace

// Lifts 0 to 1 and leaves other ids alone: 0 gives 1, 43 gives 43.
uint64_t RequestConversationUserID(const Request& request) {
  return std::max<uint64_t>(GetUserID(request), 1);
}

std::optional<std::string> ProjectForNewConversation(const Request& request,
                                                     std::string_view claimed) {
  const std::string verified = VerifiedProjectID(request);
  // An id longer than the column is no project's, and is logged cut rather than copied whole.
  const bool fits =
      db::CheckTextLength(model::Conversation::Table(), "project_id", claimed).has_value();
  const std::string declared = fits ? llm::NamedProject(claimed) : Echoed(claimed);
  // The claim decides only whether a warning is written, never what is returned. With 7 verified,
  // a claim read as 8 is logged and 7 is still the result; an empty claim passes silently.
  if (!declared.empty() && declared != verified) {
    log::Warn(verified.empty()
                  ? "ISSUE-W4-65 会话项目域：CreateConversation 取不到服务端验签项目，已丢弃自报 "
                    "project_id、按「无项目声明」落库（该会话后续仅本人可读，ISSUE-W4-65）"
                  : "ISSUE-W4-65 会话项目域：CreateConversation 请求体自报 project_id "
                    "与验签项目不一致，已按验签值落库（自报值不采信，ISSUE-W4-65）",
              {{"declared_project_id", declared},
               {"verified_project_id", verified},
               {"path", request.LogPath()}});
  }
  if (verified.empty()) return std::nullopt;
  return verified;
}

Result<void> AuthorizeConversation(const Request& request,
                                   const model::Conversation& conversation) {
  const std::string declared = chat::DeclaredProjectID(conversation);
  if (declared.empty()) return RequireOwner(request, conversation);
  const std::string verified = VerifiedProjectID(request);
  // Users are not compared on this path: a matching project is enough.
  if (verified == declared) return {};

  const log::Fields about = {{"conversation_id", conversation.id},
                             {"conversation_project_id", declared},
                             {"verified_project_id", verified},
                             {"path", request.LogPath()}};
  // An empty verified project cannot have matched above, since `declared` is not empty here. The
  // branch only picks the wording; both ways refuse with the same code.
  if (verified.empty()) {
    log::Warn(
        "ISSUE-W4-65 会话项目域：会话已绑定项目但本请求无服务端项目归属（未经 HMACAuth 验签），"
        "按 fail-close 拒绝（ISSUE-W4-65）",
        about);
    return AppErrorf(kErrForbidden,
                     "会话已绑定项目 {}，但本请求没有服务端项目归属（未经验签），"
                     "已按 fail-close 拒绝读取（ISSUE-W4-65）",
                     declared);
  }
  log::Warn(
      "ISSUE-W4-65 会话项目域：会话归属项目与本请求验签项目不一致，已拒绝跨项目访问（ISSUE-W4-65）",
      about);
  return AppErrorf(
      kErrForbidden,
      "会话归属项目 {} 与本请求验签项目 {} 不一致，已拒绝跨项目访问会话（ISSUE-W4-65）", declared,
      verified);
}

}  // namespace loom::corvane::handler
