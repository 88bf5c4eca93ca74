#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/chat/chat_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// The project chat, and the converter that turns uploaded documents into text.
struct Chat final : Phase {
  Chat(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  markitdown::MarkitdownService converter;
  chat::Conversations conversations;
  chat::Attachments attachments;
  chat::ChatService service;
  handler::ChatHandler handler;
};

}  // namespace loom::corvane::wiring
