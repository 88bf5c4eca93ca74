/*
 * Keeps a session's conversation as a JSON list in its row and holds that list to a bounded
 * length. Load splits the list into a summary and the messages after it. Append adds a turn under
 * a lock and in a transaction: Extend reads the list, lets Compact replace older entries with a
 * summary by the model, lets Cap drop entries if the list is still too long, and writes it back. A
 * failure on the way is logged and does not reach the caller.
 */
#include "corvane/service/guided/history.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::corvane::guided {
namespace {

constexpr auto kSummaryRole = "summary";
constexpr size_t kMaxEntryChars = 4000;
// The summary is not counted here. A list that grows by two entries a turn is compacted at 82: 42
// are folded into the summary and 40 stay, so the next compaction comes 21 turns later.
constexpr ptrdiff_t kCompactAbove = 80;
constexpr ptrdiff_t kKeptVerbatim = 40;
// Must stay above `kCompactAbove`, so that a failed summary can be tried again on later turns
// before entries are dropped. The summary counts towards this limit.
constexpr ptrdiff_t kHardCap = 120;
constexpr Duration kSummaryTimeLimit = 60s;

constexpr auto kCompactorRules =
    "你是 Velmora 企业智能引擎的会话压缩助手。"
    "请把较早的引导对话压缩为一段要点摘要（保留关键事实、目标、决策与约束，不要编造），"
    "只输出摘要正文，不要 JSON、不要标题。";

// Both columns must match, so a session id that belongs to another project finds nothing.
db::Query<model::GuidedSession> SessionOf(const Context& ctx, const db::Database& db,
                                          const SessionKey& key) {
  return db.From<model::GuidedSession>(ctx).Where("session_id = ? AND project_id = ?",
                                                  key.session_id, key.project_id);
}

// Trimmed before the cut, so that surrounding blanks do not use up the 4000 characters. Summaries
// pass through here too and have the same limit.
HistoryEntry MakeEntry(std::string role, std::string_view text) {
  return {std::move(role), CutChars(Trim(MarkUnstorable(text)), kMaxEntryChars)};
}

// A summary is recognised only as the first entry. Compact and Cap rely on this when they skip it.
bool HasSummary(const std::vector<HistoryEntry>& entries) {
  return !entries.empty() && entries.front().role == kSummaryRole;
}

// The old summary has to be part of the prompt, because the new one takes its place and is all
// that remains of the earliest turns.
std::string CompactPrompt(std::string_view old_summary, const std::vector<HistoryEntry>& head) {
  std::string prompt =
      "请把以下较早的引导对话压缩为一段要点摘要（保留关键事实、目标、决策与约束，不要编造），"
      "只输出摘要正文，不要 JSON 包装、不要标题。\n\n";
  if (!IsBlank(old_summary)) {
    prompt += fmt::format("## 上一版摘要（在此基础上增补，不要丢失其中仍有效的信息）\n{}\n\n",
                          old_summary);
  }
  return prompt + "## 需要并入摘要的历史对话（JSON，[{role,content}]）\n" + json::Encode(head) +
         "\n\n## 输出要求\n- 直接输出摘要正文（中文），不要 JSON、不要标题。";
}

// Drops from the old end but spares the summary. With a summary and 121 entries after it, the list
// has 122, so the 2 entries behind the summary go.
void Cap(const SessionKey& key, std::vector<HistoryEntry>& entries) {
  const ptrdiff_t dropped = std::ssize(entries) - kHardCap;
  if (dropped <= 0) return;
  const bool summarized = HasSummary(entries);
  const auto oldest = entries.begin() + (summarized ? 1 : 0);
  entries.erase(oldest, oldest + dropped);
  log::Warn(summarized ? "guided chat: 会话历史超过硬上限，已丢弃最旧的对话条目（保留头部摘要）"
                       : "guided chat: 会话历史超过硬上限，已丢弃最旧条目",
            {{"session_id", key.session_id}, {"dropped", dropped}});
}

}  // namespace

llm::Payer SessionKey::Payer() const {
  // The client chooses the session id, and one that overflows the column must not void the bill.
  constexpr size_t kMaxTaskIDChars = 64;
  return {.project_id = project_id, .task_id = CutChars(session_id, kMaxTaskIDChars)};
}

std::optional<StoredConversation> GuidedHistory::Load(const Context& ctx,
                                                      const SessionKey& key) const {
  if (IsBlank(key.session_id)) return std::nullopt;
  const auto session = SessionOf(ctx, db_, key).FirstOrNone();
  log::WarnIfFailed(session, "guided chat: 读取会话历史失败，本轮按未绑定处理（不续接、不落库）",
                    {{"session_id", key.session_id}});
  // A row with an empty history gets past this and yields a value without messages, which is not
  // the same as nullopt: the session counts as stored, and the client's own history is ignored.
  if (!session || !*session) return std::nullopt;

  StoredConversation stored;
  for (auto& [role, content] : json::DecodeOr<Entries>((*session)->history)) {
    if (IsBlank(content)) continue;
    // The summary is kept apart from the messages because its role is one of this list, not of a
    // chat; the caller puts it into the system prompt.
    if (role == kSummaryRole) {
      stored.summary = std::move(content);
    } else {
      stored.messages.push_back({.role = std::move(role), .content = std::move(content)});
    }
  }
  return stored;
}

void GuidedHistory::Append(const Context& ctx, const SessionKey& key, std::string_view user_message,
                           std::string_view assistant_message) {
  Entries turn = {MakeEntry(llm::Role::kUser, user_message),
                  MakeEntry(llm::Role::kAssistant, assistant_message)};
  // When the model sent no text, only the user's message is stored. A turn with neither is
  // skipped.
  std::erase_if(turn, [](const HistoryEntry& entry) { return entry.content.empty(); });
  if (turn.empty()) return;
  log::WarnIfFailed(Extend(ctx.Detached(), key, turn),
                    "guided chat: 追加会话历史失败（不影响主流程）",
                    {{"session_id", key.session_id}});
}

Result<void> GuidedHistory::Extend(const Context& ctx, const SessionKey& key, const Entries& turn) {
  // Held until the method returns, so that turns of one session are added one after another. Taken
  // before the transaction, so a turn that waits here does not keep one open.
  const auto hold = TRY(appending_.Lock(ctx, key.session_id));
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    const auto session = SessionOf(ctx, tx, key);
    // The row stays locked from this read to the update, since the whole list is rewritten and a
    // change in between would be lost. A missing row is an error, and nothing is created.
    auto entries = json::DecodeOr<Entries>(TRY(session.ForUpdate().First()).history);
    entries.insert(entries.end(), turn.begin(), turn.end());
    // Compact goes first, so that old entries can enter the summary before Cap would drop them.
    Compact(ctx, key, entries);
    Cap(key, entries);
    TRY(session.Update({{"history", json::Encode(entries)}}));
    return {};
  });
}

void GuidedHistory::Compact(const Context& ctx, const SessionKey& key, Entries& entries) const {
  const bool summarized = HasSummary(entries);
  const auto body = entries.begin() + (summarized ? 1 : 0);
  if (entries.end() - body <= kCompactAbove) return;

  const auto kept = entries.end() - kKeptVerbatim;
  const std::string old_summary = summarized ? entries.front().content : "";
  const auto summary = Summarize(ctx, key, CompactPrompt(old_summary, Entries(body, kept)));
  // Without a new summary the list stays as it is, and the next turn tries again.
  if (!summary) return;
  // The first slot is spared only to be overwritten. It holds the old summary or the oldest folded
  // entry, and both are already covered by the prompt. Of 82 entries without a summary, 1 to 41
  // are erased and slot 0 becomes the summary, which leaves 41.
  entries.erase(entries.begin() + 1, kept);
  entries.front() = MakeEntry(kSummaryRole, *summary);
}

std::optional<std::string> GuidedHistory::Summarize(const Context& ctx, const SessionKey& key,
                                                    const std::string& prompt) const {
  const log::Fields about = {{"session_id", key.session_id}};
  if (!llm_.IsConfigured()) {
    log::Warn("guided chat: 历史压缩跳过（LLM 未配置），本轮不丢数据，下次追加再试", about);
    return std::nullopt;
  }
  // The session's lock and the transaction are held during this call, so the time limit also
  // bounds how long other turns of the session wait.
  const auto answer =
      llm_.Call(ctx.WithTimeout(kSummaryTimeLimit), {"guided_history_compact", key.Payer(), prompt},
                {.messages = {llm::SystemMessage(kCompactorRules), llm::UserMessage(prompt)},
                 .task_type = llm::TaskType::kComplexReasoning});
  // The call can fail at once or its stream can break off later. Text from a broken stream is
  // discarded, because a partial summary would replace entries that are then gone.
  if (!log::WarnIfFailed(answer, "guided chat: 历史压缩 LLM 调用失败，本轮不丢数据，下次追加再试",
                         about) ||
      !log::WarnIfFailed(answer->outcome, "guided chat: 历史压缩流出错，本轮不丢数据，下次追加再试",
                         about)) {
    return std::nullopt;
  }
  // A blank summary would erase the folded entries and put nothing in their place.
  if (IsBlank(answer->content)) {
    log::Warn("guided chat: 历史压缩输出为空，本轮不丢数据，下次追加再试", about);
    return std::nullopt;
  }
  return answer->content;
}

}  // namespace loom::corvane::guided
