#pragma once

#include "corvane/handler/handler.h"
#include "corvane/model/conversation.h"

namespace loom::corvane::handler {

// A request without a user acts as user 1, as the platform's relayed chats do.
uint64_t RequestConversationUserID(const Request& request);

// The project that a new conversation is bound to: the verified one, whatever was `claimed`.
std::optional<std::string> ProjectForNewConversation(const Request& request,
                                                     std::string_view claimed);

// A project's conversation is open to every request verified for that project; one without a
// project only to its owner. Otherwise code 3000.
Result<void> AuthorizeConversation(const Request& request, const model::Conversation& conversation);

}  // namespace loom::corvane::handler
