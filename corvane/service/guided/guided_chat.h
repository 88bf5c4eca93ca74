#pragma once

#include "corvane/llm/tool_registry.h"
#include "corvane/service/guided/case_library.h"
#include "corvane/service/guided/history.h"
#include "corvane/service/knowledge/search.h"

namespace loom::corvane::guided {

struct GuidedChatRequest {
  std::string session_id;  // Empty gets a new one.
  std::string company_id;
  std::string project_id;  // Never read from a client.
  std::string user_message;
  std::vector<llm::Message> history;  // Counts only where no session is stored.
  bool use_rag = false;
  bool use_few_shot = false;
  bool use_web_search = false;  // Offers the tools. The calls are passed on, not run.
  int64_t top_k = 0;
};
JSON_FIELDS(GuidedChatRequest, session_id, company_id, user_message, history, use_rag, use_few_shot,
            use_web_search, top_k);

// What was added to a turn's prompt.
struct Preparation {
  std::vector<knowledge::SearchResult> excerpts;
  std::vector<model::CaseStudy> cases;
};

// A turn whose model call has started.
struct Turn {
  SessionKey session;
  bool session_stored = false;
  std::string user_message;
  Preparation preparation;
  llm::ChunkStream stream;
};

struct TurnEnd {
  Result<void> outcome;
  uint64_t interaction_id = 0;  // 0 when the turn could not be logged.
};

// The advisor that helps a user to define a new project. Thread-safe.
class GuidedChatService {
 public:
  GuidedChatService(db::Database db, const config::RowRoom& rows, llm::Gateway& llm,
                    const llm::ToolRegistry& tools, const knowledge::KnowledgeSearch& search,
                    const CaseLibrary& cases)
      : db_(std::move(db)), rows_(rows), llm_(llm), tools_(tools), search_(search), cases_(cases) {}

  // A turn that fails here leaves no trace. Any other must be given to Finish.
  Result<Turn> Begin(const Context& ctx, GuidedChatRequest request);

  // Streams the answer; then logs, stores and bills what came, however the stream ended. A turn
  // whose log would take the project past its room (RowRoom::Keep) is billed only, and ends with
  // the refusal.
  TurnEnd Finish(const Context& ctx, Turn turn, const llm::ChunkSink& on_chunk);

 private:
  Preparation Prepare(const Context& ctx, const GuidedChatRequest& request) const;
  // The id of the logged turn; 0 when it could not be logged.
  Result<uint64_t> RecordInteraction(const Context& ctx, Turn& turn, const llm::Answer& answer,
                                     Duration took) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
  const llm::ToolRegistry& tools_;
  const knowledge::KnowledgeSearch& search_;
  const CaseLibrary& cases_;
  GuidedHistory history_{db_, llm_};
};

}  // namespace loom::corvane::guided
