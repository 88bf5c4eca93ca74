#pragma once

#include "corvane/edge/activation.h"
#include "corvane/edge/credentials.h"
#include "corvane/edge/document_receiver.h"
#include "corvane/edge/hub.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The three endpoints that edge nodes call. They carry no platform signature, and check the
// activation code or the bearer token themselves. Bound only in single-project mode.
class EdgeNodeHandler {
 public:
  EdgeNodeHandler(edge::Activation& activation, const edge::Credentials& credentials,
                  edge::Hub& hub, const edge::DocumentReceiver& documents)
      : activation_(activation), credentials_(credentials), hub_(hub), documents_(documents) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Register(Request& request);
  Result<Reply> Connect(Request& request);
  Result<Reply> UploadFile(Request& request);

  edge::Activation& activation_;
  const edge::Credentials& credentials_;
  edge::Hub& hub_;
  const edge::DocumentReceiver& documents_;
};

}  // namespace loom::corvane::handler
