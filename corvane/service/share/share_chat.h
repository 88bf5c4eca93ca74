#pragma once

#include "corvane/config/row_room.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/llm/gateway.h"
#include "corvane/repository/knowledge.h"
#include "corvane/repository/share.h"

namespace loom::corvane::share {

// A visitor's question whose model call has started.
struct Exchange {
  model::ShareConfig share;
  std::string session_id;
  std::string question;
  llm::ChunkStream stream;
};

// Answers the anonymous visitors of a share link from the bases that it lists. Thread-safe.
class ShareChatService {
 public:
  // The visitors' sessions count with the project's rows (`rows`).
  ShareChatService(db::Database db, const config::RowRoom& rows, llm::Gateway& llm,
                   const llm::EmbeddingRouter& embedder)
      : db_(std::move(db)), rows_(rows), llm_(llm), embedder_(embedder) {}

  // Takes the visitor's texts as they came. A new session is kept only where it fits beside all
  // else that the share's project keeps; the visitor is answered all the same. An exchange that
  // starts must be given to Finish.
  Result<Exchange> Begin(const Context& ctx, const model::ShareConfig& share,
                         std::string session_id, std::string_view question) const;

  // Streams the answer; then records and bills it, however the stream ended.
  Result<void> Finish(const Context& ctx, Exchange exchange, const llm::ChunkSink& on_chunk) const;

 private:
  // Empty after a failure too: the visitor is then answered without knowledge.
  std::string Retrieve(const Context& ctx, const model::ShareConfig& share,
                       std::string_view question) const;

  // Keeps the visitor's session where it is new and fits; failures are only logged.
  void KeepSession(const Context& ctx, const model::ShareConfig& share,
                   const std::string& session_id) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
  const llm::EmbeddingRouter& embedder_;
};

}  // namespace loom::corvane::share
