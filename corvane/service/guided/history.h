#pragma once

#include <span>

#include "base/db/database.h"
#include "base/task/keyed_mutex.h"
#include "corvane/llm/gateway.h"
#include "corvane/model/guided_session.h"

namespace loom::corvane::guided {

// A session of another project counts as absent.
struct SessionKey {
  std::string project_id;
  std::string session_id;

  // The payer of the session's model calls.
  llm::Payer Payer() const;
};

struct HistoryEntry {
  std::string role;  // "user" or "assistant"; the first entry may be a "summary".
  std::string content;
};
JSON_FIELDS(HistoryEntry, role, content);

struct StoredConversation {
  std::vector<llm::Message> messages;
  std::string summary;  // Of the turns before them.
};

// The conversation of a guided session, kept in the session's row. It stays bounded: a model folds
// the older turns into a summary, and while that fails the oldest are dropped. Thread-safe.
class GuidedHistory {
 public:
  GuidedHistory(db::Database db, llm::Gateway& llm) : db_(std::move(db)), llm_(llm) {}

  // Nothing when there is no such session, or it cannot be read.
  std::optional<StoredConversation> Load(const Context& ctx, const SessionKey& key) const;

  // Adds a turn, also when `ctx` has ended. May wait a minute for a summary. Failures are logged.
  void Append(const Context& ctx, const SessionKey& key, std::string_view user_message,
              std::string_view assistant_message);

 private:
  using Entries = std::vector<HistoryEntry>;

  Result<void> Extend(const Context& ctx, const SessionKey& key, const Entries& turn);
  void Compact(const Context& ctx, const SessionKey& key, Entries& entries) const;
  std::optional<std::string> Summarize(const Context& ctx, const SessionKey& key,
                                       const std::string& prompt) const;

  const db::Database db_;
  llm::Gateway& llm_;
  // Appends queue here first. Queueing on the row alone, they could take every connection of the
  // pool from the one whose summary has yet to be billed.
  KeyedMutex appending_;
};

}  // namespace loom::corvane::guided
