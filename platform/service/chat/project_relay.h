#pragma once

#include "platform/repository/conv_mappings.h"
#include "platform/service/chat/conversation_service.h"
#include "platform/service/chat/sse_writer.h"
#include "platform/service/engine/corvane_client.h"

namespace loom::platform::service {

// Has a project's own engine answer a conversation, in a conversation that the engine keeps for it.
// The browser never sees why an engine failed. Thread-safe.
class ProjectRelay {
 public:
  ProjectRelay(const db::Database& db, const CorvaneClient& client,
               const HMACCredentialStore& credentials, const ConversationService& conversations,
               uint64_t bound_project_id)
      : db_(db),
        mappings_(db),
        client_(client),
        credentials_(credentials),
        conversations_(conversations),
        bound_project_id_(bound_project_id) {}

  // The conversation names a project, and `message` has been stored in it.
  Result<void> ForwardToCorvane(const Context& ctx, const model::Conversation& conversation,
                                std::string_view message, SSEWriter& out) const;

 private:
  struct Engine {
    EngineTarget target;
    Time since;  // A mapping that is older belongs to another engine.
  };

  Result<Engine> ResolveEngine(const Context& ctx, const model::Conversation& conversation) const;
  bool MayUseStaticEngine(const Context& ctx, std::string_view project_id) const;
  Result<http::ResponseStream> Ask(const Context& ctx, const model::Conversation& conversation,
                                   std::string_view message) const;
  std::optional<uint64_t> KnownEngineConversation(const Context& ctx,
                                                  const model::Conversation& conversation,
                                                  const Engine& engine) const;
  Result<uint64_t> NewEngineConversation(const Context& ctx,
                                         const model::Conversation& conversation,
                                         const Engine& engine) const;
  std::vector<ChatHistoryMsg> History(const Context& ctx,
                                      const model::Conversation& conversation) const;

  db::Database db_;
  repository::ConvMappingRepo mappings_;
  const CorvaneClient& client_;
  const HMACCredentialStore& credentials_;
  const ConversationService& conversations_;
  const uint64_t bound_project_id_;
};

}  // namespace loom::platform::service
