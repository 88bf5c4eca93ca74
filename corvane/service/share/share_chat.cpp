/*
 * Answers a visitor's question in two steps that the caller must pair. Begin cleans the input,
 * notes the session, looks up knowledge and opens the model's stream; Finish drains that stream,
 * then logs and bills the use. The exchange carries the session id, the question and the stream
 * from one to the other. Neither a session that could not be kept nor a failed lookup stops the
 * answer; only a stream that cannot be opened makes Begin fail.
 */
#include "corvane/service/share/share_chat.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/router.h"
#include "corvane/service/knowledge/search.h"

namespace loom::corvane::share {
namespace {

using repository::KnowledgeRepository;

// Begin looks at no more than 4 * 2001 = 8004 bytes. A character split at that point has at least
// 8001 bytes before it, hence at least 2001 whole characters, so its repaired remains fall outside
// the 2000 that are kept.
constexpr size_t kMaxQuestionChars = 2000;
constexpr size_t kMaxSessionIDChars = 64;
// Bounds the embedding call alone; the search after it runs on the caller's context.
constexpr Duration kEmbedLimit = 15s;

constexpr auto kInstruction =
    "你是企业的智能客服助手，负责对外回答访客关于企业产品/服务的问题。"
    "请严格依据下方提供的知识片段作答，使用友好、专业、简洁的中文。"
    "如果知识片段不足以回答，请礼貌说明「暂时无法回答该问题」，不要编造信息。"
    "不要提及任何内部系统、数据库、知识库结构或技术实现细节。";

// An id that its column refuses would keep the answer out of the daily quota and the bill.
bool IsStorable(std::string_view session_id) {
  // The length is counted in characters, not bytes, so 64 Chinese characters pass although they
  // take 192 bytes.
  return !session_id.empty() && !session_id.contains('\0') &&
         CountChars(session_id) <= kMaxSessionIDChars;
}

std::vector<std::string> ParseKbIDs(std::string_view text) {
  std::vector<std::string> ids;
  for (const auto& id : json::DecodeOr<std::vector<std::string>>(text)) {
    if (!IsBlank(id)) ids.push_back(Trim(id));
  }
  return ids;
}

}  // namespace

Result<Exchange> ShareChatService::Begin(const Context& ctx, const model::ShareConfig& share,
                                         std::string session_id, std::string_view question) const {
  // An unusable id is replaced, not refused. The caller must read the id in use from the exchange,
  // since it may differ from the one sent.
  if (!IsStorable(session_id)) session_id = crypto::NewUuid();
  // No character takes more than 4 bytes, so the question's first characters lie within its
  // first bytes, and only those are repaired.
  std::string asked =
      CutChars(RepairUtf8(question.substr(0, 4 * (kMaxQuestionChars + 1))), kMaxQuestionChars);
  KeepSession(ctx, share, session_id);

  // The knowledge is appended to the system message, and the visitor's words stay in a message of
  // their own. No earlier turns are put in. The question is copied here, as the exchange still
  // needs it.
  llm::ChatRequest request{
      .messages = {llm::SystemMessage(kInstruction + Retrieve(ctx, share, asked)),
                   llm::UserMessage(asked)},
      .task_type = llm::TaskType::kComplexReasoning,
      .session_id = session_id,
      .project_id = share.project_id};
  // A share without a project has nobody to attribute the call to, so a reason is given instead,
  // unless the context already has an attribution.
  const Context call = IsBlank(share.project_id)
                           ? llm::WithAttributionIfEmpty(ctx, {.missing_reason = "public_face"})
                           : ctx;
  auto stream = TRY(llm_.router().StreamChat(call, std::move(request)), "share chat llm stream");
  return Exchange{share, std::move(session_id), std::move(asked), std::move(stream)};
}

void ShareChatService::KeepSession(const Context& ctx, const model::ShareConfig& share,
                                   const std::string& session_id) const {
  const repository::ShareRepository shares(db_);
  const Result<bool> known = shares.HasShareSession(ctx, session_id);
  // A known session is not weighed again with each further question. When the lookup itself fails,
  // nothing is weighed or stored.
  if (!known || *known) return;
  model::ShareSession session{
      .session_id = session_id, .share_id = share.share_id, .project_id = share.project_id};
  // Two first questions of one session at once weigh it twice, until the count is taken anew.
  // Anyone holding the link may ask, so a full project is not counted anew for them.
  const Result<void> kept =
      rows_.KeepIfRoom(ctx, share.project_id, session_id.size() + share.share_id.size(),
                       [&] { return shares.EnsureShareSession(ctx, session); });
  if (!kept) {
    log::Info("share chat: visitor session not kept",
              {{"share_id", share.share_id}, {"error", kept.error()}});
  }
}

std::string ShareChatService::Retrieve(const Context& ctx, const model::ShareConfig& share,
                                       std::string_view question) const {
  const auto kb_ids = ParseKbIDs(share.kb_ids);
  // Without bases or a provider there is nothing to search, so no embedding call is made.
  if (kb_ids.empty() || !embedder_.IsConfigured()) return "";
  const auto query = embedder_.EmbedSingle(ctx.WithTimeout(kEmbedLimit), std::string(question));
  if (!log::WarnIfFailed(query, "share chat: embed query failed, continuing without RAG"))
    return "";
  const auto hits =
      KnowledgeRepository(db_).SearchSimple(ctx, *query, kb_ids, KnowledgeRepository::kDefaultTopK);
  if (!log::WarnIfFailed(hits, "share chat: kb search failed, continuing without RAG")) return "";
  return knowledge::BuildContextFromResults(*hits);
}

Result<void> ShareChatService::Finish(const Context& ctx, Exchange exchange,
                                      const llm::ChunkSink& on_chunk) const {
  using model::ShareUsageStatus;
  // Returns only when the stream has ended. Just the stream is moved out, so the other fields of
  // the exchange remain usable below.
  const llm::Answer answer = llm::CollectStream(std::move(exchange.stream), on_chunk);
  const llm::Usage usage = answer.usage.value_or(llm::Usage());
  // Leaving just before the end must not be a way around the daily quota.
  const bool counts = answer.outcome || ctx.Done();

  // A visitor who leaves midway is logged as kOk, because the context is done although the outcome
  // is an error. A model failure while the visitor still waits is logged as kError. Missing usage
  // is logged as 0 tokens.
  model::ShareUsageLog row{.share_id = exchange.share.share_id,
                           .session_id = exchange.session_id,
                           .question = exchange.question,
                           .answer_tokens = usage.completion_tokens,
                           .input_tokens = usage.prompt_tokens,
                           .status = counts ? ShareUsageStatus::kOk : ShareUsageStatus::kError};
  // Detached because the visitor may already have gone, and the row must be written all the same.
  log::WarnIfFailed(db_.Create(ctx.Detached(), row), "share chat: failed to record usage log");
  // Gets the usage as it came, absent or not, together with both texts, unlike the log row with
  // its zeros.
  llm_.Record(ctx, {"share_chat", llm::Payer{exchange.share.project_id, exchange.session_id}},
              {.usage = answer.usage, .prompt = exchange.question, .output = answer.content});
  log::Debug(
      "share chat stream completed",
      {{"share_id", row.share_id}, {"session_id", row.session_id}, {"has_error", !answer.outcome}});
  // The caller learns how the stream ended; a usage row that failed to store does not alter this.
  return answer.outcome;
}

}  // namespace loom::corvane::share
